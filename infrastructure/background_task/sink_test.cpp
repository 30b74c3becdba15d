#include "infrastructure/background_task/sink.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/capture.hpp"
#include "domain/ports/background_task_runner.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/stream.hpp"

namespace {

using namespace std::chrono_literals;
using kavo::Result;
using kavo::domain::AgentId;
using kavo::domain::BackgroundTask;
using kavo::domain::BackgroundTaskCompletion;
using kavo::domain::BackgroundTaskPortError;
using kavo::domain::BackgroundTaskState;
using kavo::domain::ProjectId;
using kavo::domain::TaskCancelled;
using kavo::domain::TaskFailure;
using kavo::domain::TaskId;
using kavo::domain::TaskSuccess;
using kavo::infrastructure::BackgroundCompletionSink;
using kavo::infrastructure::BackgroundTaskReadyToDeliver;
using kavo::infrastructure::make_channel;

const ProjectId kProject = ProjectId::new_random();
const AgentId kOwner = AgentId::new_random();

class FakeTaskStore final : public kavo::domain::BackgroundTaskStore {
 public:
  std::mutex mutex;
  std::map<TaskId, BackgroundTask> tasks;
  bool get_fails = false;
  int save_failures = 0;  // the next saves that fail
  int saves = 0;
  std::vector<TaskId> saved;

  Result<void, BackgroundTaskPortError> create(const BackgroundTask& t) override {
    std::lock_guard guard(mutex);
    tasks[t.id] = t;
    return {};
  }
  Result<std::optional<BackgroundTask>, BackgroundTaskPortError> get(TaskId id) override {
    std::lock_guard guard(mutex);
    if (get_fails) return std::unexpected(BackgroundTaskPortError::Store{"disk gone"});
    auto found = tasks.find(id);
    if (found == tasks.end()) return std::optional<BackgroundTask>{};
    return found->second;
  }
  Result<void, BackgroundTaskPortError> save(const BackgroundTask& t) override {
    std::lock_guard guard(mutex);
    ++saves;
    if (save_failures > 0) {
      --save_failures;
      return std::unexpected(BackgroundTaskPortError::Store{"disk full"});
    }
    tasks[t.id] = t;
    saved.push_back(t.id);
    return {};
  }
  Result<std::vector<BackgroundTask>, BackgroundTaskPortError> list_open_for_agent(
      AgentId) override {
    return {};
  }
  Result<std::vector<BackgroundTask>, BackgroundTaskPortError> list_undelivered_completions()
      override {
    return {};
  }
  Result<void, BackgroundTaskPortError> mark_completion_delivered(TaskId) override { return {}; }
  Result<std::vector<BackgroundTask>, BackgroundTaskPortError> list_for_project(
      ProjectId) override {
    return {};
  }

  BackgroundTaskState state(TaskId id) {
    std::lock_guard guard(mutex);
    return tasks.at(id).state;
  }
};

BackgroundTask task(BackgroundTaskState state = BackgroundTaskState::Running,
                    kavo::domain::BackgroundTaskWakePolicy wake =
                        kavo::domain::BackgroundTaskWakePolicy::WakeOwner) {
  auto t = BackgroundTask::create(TaskId::new_random(), kProject, kOwner,
                                  kavo::domain::CommandTask{"build"}, wake, 100, std::nullopt)
               .value();
  if (state == BackgroundTaskState::Running) t = t.transition(state, 200).value();
  if (state == BackgroundTaskState::Cancelled)
    t = t.complete(TaskCancelled{300, "cancelled by request"}).value();
  return t;
}

BackgroundTaskCompletion success(TaskId id) {
  return {id, TaskSuccess{1000, 0, "command completed successfully", "ok", std::nullopt}};
}

class SinkTest : public testing::Test {
 protected:
  std::optional<BackgroundTaskReadyToDeliver> ready() { return rx.try_next(); }

  std::shared_ptr<FakeTaskStore> store = std::make_shared<FakeTaskStore>();
  std::pair<kavo::infrastructure::Sender<BackgroundTaskReadyToDeliver>,
            kavo::infrastructure::Receiver<BackgroundTaskReadyToDeliver>>
      channel = make_channel<BackgroundTaskReadyToDeliver>();
  kavo::infrastructure::Receiver<BackgroundTaskReadyToDeliver>& rx = channel.second;
  BackgroundCompletionSink sink{store, channel.first, 1ms};
};

TEST_F(SinkTest, AStoredCompletionIsAnnouncedOnce) {
  const auto t = task();
  store->create(t);
  ASSERT_TRUE(sink.process_completion(success(t.id)));
  EXPECT_EQ(store->state(t.id), BackgroundTaskState::Completed);
  EXPECT_EQ(store->tasks.at(t.id).updated_at_ms, 1000u);
  EXPECT_EQ(ready(), (BackgroundTaskReadyToDeliver{t.id, kProject, kOwner}));

  ASSERT_TRUE(sink.process_completion(success(t.id)));
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(ready(), std::nullopt);
}

// A record-only task's completion is stored, in one save, and announced
// to nobody.
TEST_F(SinkTest, ARecordOnlyCompletionWakesNobody) {
  const auto t =
      task(BackgroundTaskState::Running, kavo::domain::BackgroundTaskWakePolicy::RecordOnly);
  store->create(t);
  ASSERT_TRUE(sink.process_completion(success(t.id)));
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(store->state(t.id), BackgroundTaskState::Completed);
  EXPECT_EQ(ready(), std::nullopt);
}

TEST_F(SinkTest, CompletionsThatAreNotStored) {
  struct Case {
    std::string name;
    std::function<TaskId()> arrange;
    std::string error;  // empty: no failure
    int saves;
    bool claim_kept;
  } cases[] = {
      {"unknown task", [] { return TaskId::new_random(); }, "background task not found", 0, true},
      {"already final",
       [&] {
         const auto t = task(BackgroundTaskState::Cancelled);
         store->create(t);
         return t.id;
       },
       "", 0, true},
      {"store cannot read",
       [&] {
         const auto t = task();
         store->create(t);
         store->get_fails = true;
         return t.id;
       },
       "background task store failed: disk gone", 0, false},
      {"every save fails",
       [&] {
         const auto t = task();
         store->create(t);
         store->save_failures = 3;
         return t.id;
       },
       "background task store failed: disk full", 3, false},
  };
  for (const auto& c : cases) {
    store->get_fails = false;
    store->saves = 0;
    const TaskId id = c.arrange();
    const auto before = store->tasks.count(id) ? std::optional(store->tasks.at(id)) : std::nullopt;
    kavo::diag::Capture capture(kavo::diag::Capture::Echo::kOff);
    auto outcome = sink.process_completion(success(id));
    EXPECT_EQ(outcome ? "" : outcome.error(), c.error) << c.name;
    std::vector<std::string> lines;
    if (!c.error.empty())
      lines.push_back("[background-completion] not stored: task " + id.to_string() + ": " +
                      c.error);
    EXPECT_EQ(capture.diag_lines(), lines) << c.name;
    EXPECT_EQ(store->saves, c.saves) << c.name;
    EXPECT_EQ(ready(), std::nullopt) << c.name;
    if (before) {
      EXPECT_EQ(store->tasks.at(id), *before) << c.name;
    }

    // A released claim lets a later completion through; a kept one not.
    store->get_fails = false;
    store->saves = 0;
    (void)sink.process_completion(success(id));
    const bool again = !c.claim_kept && before && before->state == BackgroundTaskState::Running;
    EXPECT_EQ(store->saves > 0, again) << c.name;
    EXPECT_EQ(ready().has_value(), again) << c.name;
  }
}

TEST_F(SinkTest, AResultTheRecordRefusesStillEndsTheTask) {
  const std::string too_long(kavo::domain::kTaskTailMaxBytes + 1, 'x');
  struct Case {
    std::string name;
    BackgroundTaskState state;
    kavo::domain::BackgroundTaskResult result;
    kavo::domain::BackgroundTaskResult stored;
  } cases[] = {
      {"tail over the limit", BackgroundTaskState::Running,
       TaskSuccess{1000, 0, "command completed successfully", too_long, std::nullopt},
       TaskFailure{1000, 0,
                   "background task result refused: background task field `stdout_tail` "
                   "exceeds 16384 bytes",
                   std::nullopt, std::nullopt}},
      {"failure with a tail over the limit", BackgroundTaskState::Running,
       TaskFailure{1000, 3, "command exited with code 3", "ok", too_long},
       TaskFailure{1000, 3,
                   "background task result refused: background task field `stderr_tail` "
                   "exceeds 16384 bytes",
                   std::nullopt, std::nullopt}},
      {"finished before its last change", BackgroundTaskState::Running,
       TaskSuccess{150, 0, "command completed successfully", "ok", std::nullopt},
       TaskFailure{200, 0, "background task result refused: invalid background task timestamps",
                   std::nullopt, std::nullopt}},
      {"queued task", BackgroundTaskState::Queued, success(TaskId()).result,
       TaskCancelled{1000,
                     "background task result refused: invalid background task state "
                     "transition from Queued to Completed"}},
  };
  for (const auto& c : cases) {
    const auto t = task(c.state);
    store->create(t);
    store->saves = 0;
    kavo::diag::Capture capture(kavo::diag::Capture::Echo::kOff);
    EXPECT_TRUE(sink.process_completion({t.id, c.result})) << c.name;
    ASSERT_EQ(store->saves, 1) << c.name;
    EXPECT_EQ(store->tasks.at(t.id).result, c.stored) << c.name;
    EXPECT_EQ(store->state(t.id), kavo::domain::state_for(c.stored)) << c.name;
    EXPECT_EQ(ready(), (BackgroundTaskReadyToDeliver{t.id, kProject, kOwner})) << c.name;
    ASSERT_EQ(capture.diag_lines().size(), 1u) << c.name;
    EXPECT_TRUE(capture.diag_lines()[0].starts_with(
        "[background-completion] result refused, task ended: task " + t.id.to_string()))
        << c.name;
    // Ended once: a second completion finds it final.
    (void)sink.process_completion(success(t.id));
    EXPECT_EQ(store->saves, 1) << c.name;
  }
}

TEST_F(SinkTest, ASaveThatFailsIsTriedTwiceMore) {
  const auto t = task();
  store->create(t);
  store->save_failures = 2;
  ASSERT_TRUE(sink.process_completion(success(t.id)));
  EXPECT_EQ(store->saves, 3);
  EXPECT_EQ(store->state(t.id), BackgroundTaskState::Completed);
  EXPECT_EQ(ready(), (BackgroundTaskReadyToDeliver{t.id, kProject, kOwner}));
}

class ChannelRunner final : public kavo::domain::BackgroundTaskRunner {
 public:
  Result<void, BackgroundTaskPortError> spawn(const kavo::domain::BackgroundTaskSpec&) override {
    return {};
  }
  Result<void, BackgroundTaskPortError> cancel(TaskId) override { return {}; }
  std::unique_ptr<kavo::domain::CompletionStream> subscribe_completions() override {
    struct S final : kavo::domain::CompletionStream {
      kavo::infrastructure::Receiver<BackgroundTaskCompletion> rx;
      explicit S(kavo::infrastructure::Receiver<BackgroundTaskCompletion> r) : rx(std::move(r)) {}
      std::optional<BackgroundTaskCompletion> next() override { return rx.next(); }
    };
    return std::make_unique<S>(std::move(*rx));
  }
  std::optional<kavo::infrastructure::Sender<BackgroundTaskCompletion>> tx;
  std::optional<kavo::infrastructure::Receiver<BackgroundTaskCompletion>> rx;
};

TEST_F(SinkTest, TheLoopTakesCompletionsInOrderUntilTheStreamEnds) {
  ChannelRunner runner;
  auto [tx, rx2] = make_channel<BackgroundTaskCompletion>();
  runner.tx.emplace(std::move(tx));
  runner.rx.emplace(std::move(rx2));
  auto shared = std::make_shared<BackgroundCompletionSink>(store, channel.first, 1ms);
  std::thread loop = BackgroundCompletionSink::start_from_runner(shared, runner);

  std::vector<TaskId> ids;
  for (int i = 0; i < 20; ++i) {
    const auto t = task();
    store->create(t);
    ids.push_back(t.id);
    runner.tx->send(success(t.id));
  }
  runner.tx.reset();
  loop.join();
  EXPECT_EQ(store->saved, ids);
  for (const auto& id : ids) EXPECT_EQ(ready()->task_id, id);
}

}  // namespace
