// One turn of an agent at a time, whatever starts it: asks and the wakes
// that hand an agent its background completions share the agent's turn
// lock, every wait an ask holds is counted, and a reply meant for a turn's
// ticket is refused rather than lost. Over the ask world's real stores,
// mediator, mailbox and launch.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include "application/orchestrator/turn_lock.hpp"
#include "application/orchestrator/wake.hpp"
#include "backend/integration/testing/ask_world.hpp"
#include "diag/capture.hpp"
#include "domain/work/background_task.hpp"
#include "infrastructure/orchestrator/watcher.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using ask_world::final_of;
using ask_world::World;
using domain::ReplyEvent;
using infrastructure::testing::eventually;

// The agent's live headless session, launched when it has none, as the
// core's provider does.
class LaunchingWakeSessions final : public WakeSessionProvider {
 public:
  explicit LaunchingWakeSessions(World& w) : w_(w) {}
  Result<std::shared_ptr<domain::AgentSession>, domain::WakeError> session_for_wake(
      const domain::Project& project, domain::AgentId agent) override {
    if (auto live = w_.structured->session_for_agent_in_project(project.id, agent)) return live;
    LaunchAgentInput input{project, agent, std::nullopt, 24, 80, std::nullopt, std::nullopt, true};
    if (auto launched = w_.service->launch_agent->execute(std::move(input)); !launched)
      return std::unexpected(domain::WakeError::Session{launched.error().message()});
    if (auto live = w_.structured->session_for_agent_in_project(project.id, agent)) return live;
    return std::unexpected(domain::WakeError::Session{"no session after launch"});
  }

 private:
  World& w_;
};

// A gate a turn waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Turns : ::testing::Test {
  World w{{"A", "B", "C"}};
  AgentWakeService wake{{w.inbox, w.inbox, w.mailbox, w.tasks,
                         std::make_shared<LaunchingWakeSessions>(w), w.bus,
                         [this](domain::AgentId agent) { return w.service->ask_lock_for(agent); }}};
  domain::RuntimeAgentKey key(const std::string& name) { return {w.project.id, w.ids.at(name)}; }

  // A finished command of `owner` and its completion in the owner's inbox,
  // as the completion dispatcher leaves them before it wakes the owner.
  domain::TaskId finished_task(const std::string& owner) {
    const domain::TaskId id = domain::TaskId::new_random();
    auto task = *domain::BackgroundTask::create(
        id, w.project.id, w.ids.at(owner), domain::CommandTask{"build"},
        domain::BackgroundTaskWakePolicy::WakeOwner, 10, std::nullopt);
    EXPECT_TRUE(w.tasks->create(task));
    task = *task.transition(domain::BackgroundTaskState::Running, 10);
    task = *task.complete(domain::TaskSuccess{30, 0, "built", "ok\n", std::nullopt});
    EXPECT_TRUE(w.tasks->save(task));
    domain::InboxItem item{domain::TicketId::new_random(),
                           w.ids.at(owner),
                           domain::InboxItemKind::BackgroundCompletion,
                           domain::InboxSource{domain::InboxSource::BackgroundTask{id}},
                           "done",
                           id.to_string(),
                           20};
    EXPECT_TRUE(w.inbox->enqueue_message(key(owner), std::move(item)));
    return id;
  }
  bool delivered(domain::TaskId id) {
    auto task = w.tasks->get(id);
    return task && *task && (*task)->completion_delivered;
  }
  Result<void, domain::WakeError> wake_for(const std::string& owner, domain::TaskId task) {
    return wake.wake_agent(w.project, w.ids.at(owner),
                           domain::WakeReason::BackgroundCompletion{task});
  }
};

// B's turns count themselves: never two at once.
struct TurnCounter {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  void enter() {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running; }
};

TEST_F(Turns, AnAskWaitsForAWakeTurnAndLaterCompletionsAreAllDelivered) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  TurnCounter turns;
  Gate wake_may_end;
  std::latch wake_in_turn(1);
  std::atomic<bool> first_wake = true;
  w.script("B", [&](std::string_view prompt, std::stop_token) {
    turns.enter();
    const bool completion = prompt.starts_with("La tâche de fond");
    if (completion && first_wake.exchange(false)) {
      wake_in_turn.count_down();
      wake_may_end.wait();
    }
    turns.leave();
    return final_of(completion ? "noted" : "answer to " + std::string(prompt));
  });

  const domain::TaskId first = finished_task("B");
  std::optional<Result<void, domain::WakeError>> woken;
  std::jthread waking([&] { woken = wake_for("B", first); });
  wake_in_turn.wait();

  std::optional<AppResult<OrchestratorOutcome>> asked;
  std::jthread asking([&] { asked = w.service->dispatch(w.project, w.ask("B", "ping", "A")); });
  // The ask waits in line for B's turn instead of entering its session.
  const std::shared_ptr<TurnLock> lock = w.service->ask_lock_for(w.ids.at("B"));
  EXPECT_TRUE(eventually([&] { return lock->waiting() == 1; }))
      << "the ask did not wait for the wake's turn";
  EXPECT_EQ(turns.running.load(), 1);
  wake_may_end.open();
  waking.join();
  asking.join();
  ASSERT_TRUE(woken->has_value()) << woken->error().message();
  ASSERT_TRUE(asked->has_value()) << asked->error().message();
  EXPECT_EQ(*(*asked)->reply, "answer to ping");
  EXPECT_TRUE(delivered(first));

  // The next completions still reach B, one wake each.
  for (int i = 0; i < 2; ++i) {
    const domain::TaskId next = finished_task("B");
    auto again = wake_for("B", next);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_TRUE(delivered(next));
  }
  EXPECT_EQ(turns.most.load(), 1);
  w.expect_nothing_left("after the wakes");
}

TEST_F(Turns, AWakeOfAnAgentInAnAskTurnIsBusyAndLeavesItsCompletionQueued) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  Gate ask_may_end;
  std::latch ask_in_turn(1);
  std::optional<domain::TaskId> task;
  std::optional<Result<void, domain::WakeError>> during;
  w.script("B", [&](std::string_view prompt, std::stop_token) {
    if (prompt == "work") {
      ask_in_turn.count_down();
      ask_may_end.wait();
    }
    return final_of("done");
  });
  std::optional<AppResult<OrchestratorOutcome>> asked;
  std::jthread asking([&] { asked = w.service->dispatch(w.project, w.ask("B", "work", "A")); });
  ask_in_turn.wait();
  task = finished_task("B");
  during = wake_for("B", *task);
  ask_may_end.open();
  asking.join();
  ASSERT_TRUE(asked->has_value()) << asked->error().message();
  ASSERT_FALSE(during->has_value());
  EXPECT_EQ(during->error().message(), fmt::format("agent {} is busy; wake skipped", w.ids["B"]));
  EXPECT_FALSE(delivered(*task));
  // Tried again once B is free, as the dispatcher does, it is delivered.
  auto later = wake_for("B", *task);
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_TRUE(delivered(*task));
  w.expect_nothing_left("after the retry");
}

// A asks B twice at once. Once the first answer is in, B asking A back
// would close a cycle with the second ask still running, and is refused;
// once both have ended, it is let through.
TEST_F(Turns, AReverseAskIsRefusedUntilTheLastOfTwoParallelAsksEnds) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  Gate first_may_end, second_may_end;
  std::latch first_in_turn(1), second_in_turn(1);
  w.script("B", [&](std::string_view prompt, std::stop_token) {
    if (prompt == "first") {
      first_in_turn.count_down();
      first_may_end.wait();
    } else {
      second_in_turn.count_down();
      second_may_end.wait();
    }
    return final_of("b:" + std::string(prompt));
  });
  w.script("A", [&](std::string_view, std::stop_token) { return final_of("a"); });
  std::optional<AppResult<OrchestratorOutcome>> first, second;
  std::jthread one([&] { first = w.service->dispatch(w.project, w.ask("B", "first", "A")); });
  first_in_turn.wait();
  std::jthread two([&] { second = w.service->dispatch(w.project, w.ask("B", "second", "A")); });
  const std::shared_ptr<TurnLock> lock = w.service->ask_lock_for(w.ids.at("B"));
  EXPECT_TRUE(eventually([&] { return lock->waiting() == 1; }));
  first_may_end.open();
  one.join();
  ASSERT_TRUE(first->has_value()) << first->error().message();
  second_in_turn.wait();

  auto back = w.service->dispatch(w.project, w.ask("A", "back", "B"));
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message(),
            "invalid input: délégation ré-entrante refusée : demander à l'agent 'A' créerait un "
            "cycle d'attente inter-agents (deadlock évité)");
  EXPECT_EQ(w.service->active_wait_dependencies(w.ids.at("A")),
            std::vector<domain::AgentId>{w.ids.at("B")});
  second_may_end.open();
  two.join();
  ASSERT_TRUE(second->has_value()) << second->error().message();
  auto through = w.service->dispatch(w.project, w.ask("A", "back", "B"));
  ASSERT_TRUE(through.has_value()) << through.error().message();
  EXPECT_EQ(*through->reply, "a");
  w.expect_nothing_left("after the asks");
}

// The target answers by a reply command in the middle of its turn: the
// ask is answered by the turn's end, so the reply is refused with the
// reason, the target stays busy until its turn ends, and the asker gets
// the turn's answer.
TEST_F(Turns, AReplyCommandDuringAnAskTurnIsRefusedAndTheTurnAnswers) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  std::optional<AppResult<OrchestratorOutcome>> replied;
  bool busy_after = false;
  w.script("B", [&](std::string_view, std::stop_token stop) {
    replied =
        w.service->dispatch(w.project,
                            domain::OrchestratorCommand{domain::OrchestratorCommand::AgentReply{
                                "by file", w.ids.at("B"), std::nullopt}},
                            stop);
    busy_after = !std::holds_alternative<domain::AgentIdle>(w.inbox->busy_state(key("B")));
    return final_of("by turn");
  });
  auto asked = w.service->dispatch(w.project, w.ask("B", "ping", "A"));
  ASSERT_TRUE(asked.has_value()) << asked.error().message();
  EXPECT_EQ(*asked->reply, "by turn");
  ASSERT_TRUE(replied.has_value());
  ASSERT_FALSE(replied->has_value());
  const std::string& refusal = replied->error().message();
  EXPECT_TRUE(refusal.starts_with("invalid input: nobody waits for a reply to ticket ")) << refusal;
  EXPECT_TRUE(refusal.ends_with(": an ask is answered by the final message of the agent's turn"))
      << refusal;
  EXPECT_TRUE(busy_after);
  w.expect_nothing_left("after the ask");
}

// The same reply written as a request file in the requester folder of B,
// taken by the real request watcher: its response says why it is refused.
TEST_F(Turns, AReplyFileDuringAnAskTurnIsAnsweredRefused) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  auto handle = infrastructure::FsOrchestratorWatcher::start(
      w.project, w.service, w.contexts, infrastructure::RequestToolGate{nullptr, nullptr}, nullptr);
  const std::string folder = w.root + "/.kavoi/requests/B";
  std::string response;
  w.script("B", [&](std::string_view, std::stop_token) {
    std::filesystem::create_directories(folder);
    infrastructure::testing::spit(folder + "/answer.json",
                                  R"({"type":"agent.reply","result":"by file"})");
    const std::string path = folder + "/answer.json.response.json";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(path); }));
    response = infrastructure::testing::slurp(path);
    return final_of("by turn");
  });
  auto asked = w.service->dispatch(w.project, w.ask("B", "ping", "A"));
  ASSERT_TRUE(asked.has_value()) << asked.error().message();
  EXPECT_EQ(*asked->reply, "by turn");
  const auto answer = json::parse(response);
  ASSERT_TRUE(answer.has_value()) << response;
  EXPECT_FALSE(answer->find("ok")->as_bool()) << response;
  EXPECT_TRUE(answer->find("error")->as_string().starts_with(
      "invalid input: nobody waits for a reply to ticket "))
      << response;
  w.expect_nothing_left("after the ask");
}

}  // namespace
}  // namespace kavo::application
