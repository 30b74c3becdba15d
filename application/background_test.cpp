#include "application/background.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_background_task_store.hpp"
#include "application/testing/fake_command_archive.hpp"
#include "application/testing/fake_runner.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::application {
namespace {

using domain::BackgroundTaskPortError;
using domain::BackgroundTaskState;
using domain::BackgroundTaskWakePolicy;
using domain::TaskId;

struct Background : ::testing::Test {
  std::shared_ptr<testing::FakeBackgroundTaskStore> store =
      std::make_shared<testing::FakeBackgroundTaskStore>();
  std::shared_ptr<testing::FakeRunner> runner = std::make_shared<testing::FakeRunner>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(1000);
  std::shared_ptr<testing::FakeCommandArchive> archive =
      std::make_shared<testing::FakeCommandArchive>();
  std::shared_ptr<SpawnBackgroundCommand> spawn =
      std::make_shared<SpawnBackgroundCommand>(SpawnBackgroundCommandPorts{
          store, runner, clock, std::make_shared<domain::testing::SequentialIdGenerator>()});
  CancelBackgroundTask cancel{{store, runner}};
  RetryBackgroundTask retry{{store, archive, spawn}};
  domain::ProjectId project = domain::ProjectId::new_random();
  domain::AgentId owner = domain::AgentId::new_random();
  domain::SpawnSpec spec{"make", {"-j3"}, "/p", {}, std::nullopt, std::nullopt};

  AppResult<SpawnBackgroundCommandOutput> run(std::string label,
                                              std::optional<std::uint64_t> deadline = {}) {
    return spawn->execute(project, owner, std::move(label), spec,
                          BackgroundTaskWakePolicy::WakeOwner, deadline);
  }
};

TEST_F(Background, LabelAndDeadlineChecks) {
  struct Case {
    std::string label;
    std::optional<std::uint64_t> deadline;
    std::string error;  // empty: accepted
  };
  std::string u160;
  for (int i = 0; i < 160; ++i) u160 += "\xC3\xA9";
  const Case cases[] = {
      {" \t", std::nullopt, "invalid input: background task label is empty"},
      {u160, std::nullopt, ""},
      {std::string(161, 'l'), std::nullopt,
       "invalid input: background task field `label` exceeds 160 bytes"},
      {"build", 1000, ""},
      {"build", 999, "invalid input: invalid background task timestamps"},
  };
  for (const auto& c : cases) {
    auto r = run(c.label, c.deadline);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(store->tasks().size(), 2u);
  // The runner enforces the deadline, so it must be handed over.
  ASSERT_EQ(runner->spawned.size(), 2u);
  EXPECT_EQ(runner->spawned[0].deadline_ms, std::nullopt);
  EXPECT_EQ(runner->spawned[1].deadline_ms, 1000u);
}

TEST_F(Background, SpawnAnswersTheRunningTask) {
  auto out = run("build");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->task.state, BackgroundTaskState::Running);
  EXPECT_EQ(out->task.created_at_ms, 1000u);
  EXPECT_EQ(out->task.updated_at_ms, 1000u);
  EXPECT_EQ(store->tasks().at(0), out->task);
  ASSERT_EQ(runner->spawned.size(), 1u);
  EXPECT_EQ(runner->spawned[0].command, spec);
  EXPECT_EQ(runner->spawned[0].task_id, out->task.id);
}

TEST_F(Background, RefusedSpawnIsStoredFailed) {
  runner->fail_spawn = BackgroundTaskPortError::Runner{"no fork"};
  auto out = run("build");
  EXPECT_EQ(out.error().message(), "process error: no fork");
  const auto task = store->tasks().at(0);
  EXPECT_EQ(task.state, BackgroundTaskState::Failed);
  EXPECT_EQ(std::get<domain::TaskFailure>(*task.result).error,
            "failed to spawn background command: background task runner failed: no fork");
}

// A task whose running state cannot be saved is not left queued for ever.
TEST_F(Background, UnsavedStartIsStoredCancelled) {
  store->fail_save = BackgroundTaskPortError::Store{"disk full"};
  auto out = run("build");
  EXPECT_EQ(out.error().message(), "store error: disk full");
  const auto task = store->tasks().at(0);
  EXPECT_EQ(task.state, BackgroundTaskState::Cancelled);
  EXPECT_EQ(std::get<domain::TaskCancelled>(*task.result).reason,
            "failed to start background command: background task store failed: disk full");
  EXPECT_TRUE(runner->spawned.empty());

  store->fail_create = BackgroundTaskPortError::AlreadyExists{};
  EXPECT_EQ(run("x").error().message(), "invalid input: background task already exists");
}

TEST_F(Background, CancelAnswersTheStoredTask) {
  const TaskId unknown = TaskId::new_random();
  auto none = cancel.execute(unknown);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto out = run("build");
  EXPECT_EQ(cancel.execute(out->task.id)->value().state, BackgroundTaskState::Running);

  // A queued task, which no runner holds, is stopped here; a save that
  // fails leaves it queued and says so.
  const auto left = *domain::BackgroundTask::create(
      TaskId::new_random(), project, owner, domain::CommandTask{"old"},
      BackgroundTaskWakePolicy::WakeOwner, 7, std::nullopt);
  store->put(left);
  store->fail_save = BackgroundTaskPortError::Store{"disk full"};
  EXPECT_EQ(cancel.execute(left.id).error().message(), "store error: disk full");
  EXPECT_EQ(store->get(left.id)->value().state, BackgroundTaskState::Queued);
  const auto stopped = *left.complete(domain::TaskCancelled{7, "cancelled by request"});
  EXPECT_EQ(cancel.execute(left.id)->value(), stopped);
  EXPECT_EQ(store->get(left.id)->value(), stopped);

  runner->fail_cancel = BackgroundTaskPortError::Runner{"gone"};
  EXPECT_EQ(cancel.execute(out->task.id).error().code(), "PROCESS");
}

TEST_F(Background, RetryChecksInOrderThenRunsAgain) {
  const TaskId unknown = TaskId::new_random();
  EXPECT_EQ(retry.execute(unknown).error().message(),
            "not found: background task " + unknown.to_string());
  auto running = run("build", 5000);
  EXPECT_EQ(retry.execute(running->task.id).error().message(),
            "invalid input: cannot retry a task that is still running");
  auto other = *domain::BackgroundTask::create(
      TaskId::new_random(), project, owner, domain::MaintenanceTask{"gc"},
      BackgroundTaskWakePolicy::RecordOnly, 1, std::nullopt);
  store->put(*other.complete(domain::TaskCancelled{2, "stop"}));
  EXPECT_EQ(retry.execute(other.id).error().message(),
            "invalid input: only command-backed tasks can be retried");

  auto failed = running->task.complete(domain::TaskFailure{2000, 1, "boom", {}, {}});
  ASSERT_TRUE(store->save(*failed));
  EXPECT_EQ(retry.execute(failed->id).error().message(),
            "invalid input: original command is no longer available for retry");
  archive->specs[failed->id] = spec;
  auto again = retry.execute(failed->id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(again->id, failed->id);
  EXPECT_EQ(again->deadline_ms, std::nullopt);
  EXPECT_EQ(again->kind, failed->kind);
  EXPECT_EQ(again->state, BackgroundTaskState::Running);
  EXPECT_EQ(store->tasks().size(), 3u);
}

}  // namespace
}  // namespace kavo::application
