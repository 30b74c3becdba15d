#include "backend/core/workers.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <deque>

#include "application/testing/fake_project_store.hpp"
#include "application/testing/fake_pty.hpp"
#include "application/testing/project_at.hpp"
#include "diag/capture.hpp"
#include "domain/ports/agent_wake_port.hpp"
#include "domain/testing/fake_clock.hpp"
#include "infrastructure/input/mediated_inbox.hpp"

namespace kavo::backend::core {
namespace {

using namespace std::chrono_literals;
using diag::Capture;
using diag::Sink;
using domain::AgentId;
using domain::ProjectId;
using domain::TaskId;
using domain::WakeError;

template <class Id>
Id nth_id(int n) {
  return Id::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)));
}

// Answers each wake with the next scripted outcome (success once the
// script is used up) and counts the calls.
class ScriptedWake final : public domain::AgentWakePort {
 public:
  explicit ScriptedWake(std::deque<std::optional<WakeError>> script) : script_(std::move(script)) {}

  Result<void, WakeError> wake_agent(const domain::Project&, AgentId,
                                     const domain::WakeReason&) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    if (calls_ == hold_call) changed_.wait(lock, [&] { return held_released; });
    if (script_.empty()) return {};
    auto next = std::move(script_.front());
    script_.pop_front();
    if (next) return std::unexpected(*next);
    return {};
  }

  bool wait_calls(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void release_held() {
    std::lock_guard lock(mutex_);
    held_released = true;
    changed_.notify_all();
  }

  // The call of this number waits for `release_held`.
  int hold_call = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<WakeError>> script_;
  int calls_ = 0;
  bool held_released = false;
};

// The dispatcher's own lines; the mailbox writes its own.
std::vector<std::string> dispatcher_lines(const Capture& capture) {
  std::vector<std::string> out;
  for (auto& line : capture.diag_lines())
    if (line.starts_with("[background-task]")) out.push_back(line);
  return out;
}

// The real mediated inbox with a capacity of one, a project store holding
// one project, and the dispatcher over them with short retry delays.
class DispatcherTest : public ::testing::Test {
 protected:
  void start(std::deque<std::optional<WakeError>> script) {
    ::setenv("KAVO_AGENT_INBOX_CAPACITY", "1", 1);
    inbox = infrastructure::MediatedInbox::with_pty(
        std::make_shared<infrastructure::InMemoryMailbox>(),
        std::make_shared<infrastructure::SystemMillisClock>(),
        std::make_shared<application::testing::FakePty>());
    ::unsetenv("KAVO_AGENT_INBOX_CAPACITY");
    projects->add(application::testing::project_at("/p", project));
    wake = std::make_shared<ScriptedWake>(std::move(script));
    auto [tx, rx] = infrastructure::make_channel<ReadyMessage>();
    sender.emplace(tx);
    dispatcher.emplace(clock, projects, wake, inbox, std::move(rx), std::move(tx),
                       WorkerSettings{1000ms, 20ms, 8});
  }

  void send(int task, ProjectId p) { sender->send({nth_id<TaskId>(task), p, owner}); }
  std::size_t depth() { return inbox->snapshot({project, owner}).depth; }

  Capture capture{Capture::Echo::kOff};
  ProjectId project = nth_id<ProjectId>(1);
  AgentId owner = nth_id<AgentId>(2);
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(-5);
  std::shared_ptr<application::testing::FakeProjectStore> projects =
      std::make_shared<application::testing::FakeProjectStore>();
  std::shared_ptr<infrastructure::MediatedInbox> inbox;
  std::shared_ptr<ScriptedWake> wake;
  std::optional<infrastructure::Sender<ReadyMessage>> sender;
  std::optional<CompletionDispatcher> dispatcher;
};

TEST_F(DispatcherTest, AnIdleOwnerGetsOneItemAndOneWake) {
  start({});
  send(7, project);
  ASSERT_TRUE(wake->wait_calls(1));
  dispatcher->stop();
  const auto items = inbox->snapshot({project, owner}).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, fmt::format("Background task {} completed.", nth_id<TaskId>(7)));
  EXPECT_EQ(items[0].reference, fmt::format("{}", nth_id<TaskId>(7)));
  EXPECT_EQ(items[0].created_at_ms, 0u);  // a clock before the epoch
  EXPECT_EQ(items[0].kind, domain::InboxItemKind::BackgroundCompletion);
  EXPECT_TRUE(dispatcher_lines(capture).empty());
}

TEST_F(DispatcherTest, ABusyOwnerIsWokenAgainUntilFree) {
  start({WakeError::AgentBusy{owner}, WakeError::AgentBusy{owner}, WakeError::AgentBusy{owner}});
  send(7, project);
  ASSERT_TRUE(wake->wait_calls(4));
  dispatcher->stop();
  EXPECT_EQ(
      dispatcher_lines(capture),
      (std::vector{fmt::format("[background-task] completion wake postponed: task={} owner={}",
                               nth_id<TaskId>(7), owner)}));
}

TEST_F(DispatcherTest, ASecondOfferWhileTheFirstIsInHandIsDropped) {
  start({WakeError::AgentBusy{owner}});
  wake->hold_call = 2;  // the first retry waits
  send(7, project);
  ASSERT_TRUE(wake->wait_calls(2));
  // Offered again (as a reopened project does) while the retry runs; a
  // completion of another agent sent after it shows it was handled.
  send(7, project);
  sender->send({nth_id<TaskId>(8), project, nth_id<AgentId>(3)});
  ASSERT_TRUE(wake->wait_calls(3));
  wake->release_held();
  dispatcher->stop();
  EXPECT_EQ(wake->calls(), 3);
  EXPECT_EQ(depth(), 1u);
}

TEST_F(DispatcherTest, AFullInboxIsOfferedTheCompletionAgainUntilItHasRoom) {
  start({});
  ASSERT_TRUE(inbox->enqueue_message(
      {project, owner},
      domain::InboxItem{domain::TicketId::new_random(), owner, domain::InboxItemKind::UserMessage,
                        domain::InboxSource{domain::InboxSource::Human{}}, "hi", std::nullopt, 1}));
  send(7, project);
  const std::string deferred =
      fmt::format("[background-task] completion deferred: task={} owner={} queue_depth=1",
                  nth_id<TaskId>(7), owner);
  ASSERT_TRUE(capture.wait_for(Sink::kDiag, deferred, 10s));
  // Offered again (at least once more) while full, each time leaving nothing behind.
  for (int i = 0; i < 2000 && dispatcher_lines(capture).size() < 2; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(depth(), 1u);
  ASSERT_TRUE(inbox->dequeue_next({project, owner}));
  ASSERT_TRUE(wake->wait_calls(1));
  dispatcher->stop();
  EXPECT_EQ(depth(), 1u);
  for (const auto& line : dispatcher_lines(capture)) EXPECT_EQ(line, deferred);
  EXPECT_GE(dispatcher_lines(capture).size(), 2u);
}

TEST_F(DispatcherTest, FailuresAreLoggedAndNotRetried) {
  start({WakeError::Session{"no session"}});
  send(7, project);
  ASSERT_TRUE(wake->wait_calls(1));
  const ProjectId gone = nth_id<ProjectId>(9);
  send(8, gone);
  const std::string skipped = fmt::format(
      "[background-task] completion wake skipped: project={} task={} owner={} err=not found", gone,
      nth_id<TaskId>(8), owner);
  ASSERT_TRUE(capture.wait_for(Sink::kDiag, skipped, 10s));
  dispatcher->stop();
  EXPECT_EQ(wake->calls(), 1);
  EXPECT_EQ(dispatcher_lines(capture),
            (std::vector<std::string>{
                fmt::format("[background-task] completion wake failed: task={} owner={} err=wake "
                            "session failed: no session",
                            nth_id<TaskId>(7), owner),
                skipped}));
  // The unknown project's item stays in its agent's inbox.
  EXPECT_EQ(inbox->snapshot({gone, owner}).items.size(), 1u);
}

TEST(RetryTimer, RunsActionsWhenDueAndDropsThemWhenStopped) {
  RetryTimer timer;
  std::atomic<int> ran{0};
  ASSERT_TRUE(timer.schedule(1ms, [&] { ++ran; }));
  ASSERT_TRUE(timer.schedule(1h, [&] { ran += 100; }));
  for (int i = 0; i < 1000 && ran == 0; ++i) std::this_thread::sleep_for(2ms);
  timer.stop();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(timer.schedule(1ms, [] {}));
}

TEST(InboxSweeper, SweepsAtOnceThenEveryPeriod) {
  std::atomic<int> sweeps{0};
  {
    InboxSweeper sweeper([&] { ++sweeps; }, 5ms);
    for (int i = 0; i < 1000 && sweeps < 3; ++i) std::this_thread::sleep_for(2ms);
  }
  const int seen = sweeps;
  EXPECT_GE(seen, 3);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sweeps, seen);
}

}  // namespace
}  // namespace kavo::backend::core
