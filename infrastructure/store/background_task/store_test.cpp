#include "infrastructure/store/background_task/store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::AgentId;
using kavo::domain::BackgroundTask;
using kavo::domain::BackgroundTaskState;
using kavo::domain::BackgroundTaskWakePolicy;
using kavo::domain::CommandTask;
using kavo::domain::ProjectId;
using kavo::domain::TaskFailure;
using kavo::domain::TaskId;
using kavo::domain::TaskSuccess;
using kavo::infrastructure::store::FsBackgroundTaskStore;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

template <class Id>
Id id_of(const char* text) {
  return Id::from_uuid(*Uuid::parse(text));
}

const ProjectId kProject = id_of<ProjectId>("11111111-1111-4111-8111-111111111111");
const AgentId kOwner = id_of<AgentId>("22222222-2222-4222-8222-222222222222");
const AgentId kOther = id_of<AgentId>("33333333-3333-4333-8333-333333333333");

TaskId task_id(int n) {
  return id_of<TaskId>(fmt::format("00000000-0000-4000-8000-{:012}", n).c_str());
}

BackgroundTask queued(int n, std::uint64_t at = 1000, AgentId owner = kOwner) {
  return *BackgroundTask::create(task_id(n), kProject, owner, CommandTask{fmt::format("job {}", n)},
                                 BackgroundTaskWakePolicy::WakeOwner, at, std::nullopt);
}

BackgroundTask running(int n, std::uint64_t at = 1000) {
  return *queued(n, at).transition(BackgroundTaskState::Running, at);
}

BackgroundTask finished(BackgroundTask t, std::uint64_t at) {
  return *t.complete(TaskSuccess{at, 0, "done", std::nullopt, std::nullopt});
}

std::vector<TaskId> ids(const std::vector<BackgroundTask>& tasks) {
  std::vector<TaskId> out;
  for (const auto& t : tasks) out.push_back(t.id);
  return out;
}

class BackgroundTaskStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  FsBackgroundTaskStore store{dir.path()};
  std::string doc_path() const { return store.path_for_project(kProject); }
};

TEST_F(BackgroundTaskStoreTest, AProjectWithoutTasksHasNothingAndWritesNothing) {
  EXPECT_TRUE(store.list_undelivered_completions()->empty());
  EXPECT_TRUE(store.list_open_for_agent(kOwner)->empty());
  EXPECT_EQ(*store.get(task_id(1)), std::nullopt);
  auto saved = store.save(queued(1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "background task not found");
  EXPECT_EQ(store.mark_completion_delivered(task_id(1)).error().message(),
            "background task not found");
  EXPECT_FALSE(exists(dir / ".kavoi"));
}

TEST_F(BackgroundTaskStoreTest, TheFirstCreateWritesTheWholeDocument) {
  ASSERT_TRUE(store.create(queued(1)));
  EXPECT_EQ(doc_path(),
            dir.path() + "/.kavoi/background-tasks/11111111-1111-4111-8111-111111111111.json");
  EXPECT_EQ(slurp(doc_path()), R"({
  "version": 1,
  "projectId": "11111111-1111-4111-8111-111111111111",
  "tasks": [
    {
      "id": "00000000-0000-4000-8000-000000000001",
      "projectId": "11111111-1111-4111-8111-111111111111",
      "ownerAgentId": "22222222-2222-4222-8222-222222222222",
      "kind": {
        "kind": "command",
        "label": "job 1"
      },
      "state": "queued",
      "wakePolicy": "wakeOwner",
      "createdAtMs": 1000,
      "updatedAtMs": 1000,
      "deadlineMs": null,
      "result": null,
      "completionDelivered": false
    }
  ]
})");
}

TEST_F(BackgroundTaskStoreTest, CreateAppendsAndSaveKeepsThePosition) {
  for (int n : {3, 1, 2}) ASSERT_TRUE(store.create(queued(n)));
  ASSERT_TRUE(store.save(*queued(1).transition(BackgroundTaskState::Running, 2000)));
  FsBackgroundTaskStore reopened(dir.path());
  ASSERT_TRUE(reopened.get(task_id(1)));
  const auto doc = kavo::infrastructure::read_task_doc(slurp(doc_path()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(ids(doc->tasks), (std::vector{task_id(3), task_id(1), task_id(2)}));
  EXPECT_EQ(doc->tasks[1].state, BackgroundTaskState::Running);
  EXPECT_EQ((*reopened.get(task_id(1)))->state, BackgroundTaskState::Running);
}

TEST_F(BackgroundTaskStoreTest, ASecondCreateOfAnIdIsRefusedAlsoAfterARestart) {
  ASSERT_TRUE(store.create(queued(1)));
  const std::string before = slurp(doc_path());
  EXPECT_EQ(store.create(queued(1)).error().message(), "background task already exists");
  FsBackgroundTaskStore reopened(dir.path());
  EXPECT_EQ(reopened.create(queued(1)).error().message(), "background task already exists");
  EXPECT_EQ(slurp(doc_path()), before);
}

TEST_F(BackgroundTaskStoreTest, OpenTasksAreListedByCreationThenId) {
  ASSERT_TRUE(store.create(queued(5, 3000)));
  ASSERT_TRUE(store.create(queued(4, 1000)));
  ASSERT_TRUE(store.create(queued(2, 2000)));
  ASSERT_TRUE(store.create(queued(3, 1000)));
  ASSERT_TRUE(store.create(queued(9, 1000, kOther)));
  EXPECT_EQ(ids(*store.list_open_for_agent(kOwner)),
            (std::vector{task_id(3), task_id(4), task_id(2), task_id(5)}));
  // The same answer from a store that loads the index from the document.
  FsBackgroundTaskStore reopened(dir.path());
  EXPECT_EQ(ids(*reopened.list_open_for_agent(kOwner)),
            (std::vector{task_id(3), task_id(4), task_id(2), task_id(5)}));
}

TEST_F(BackgroundTaskStoreTest, SavesThatChangeOwnerOrStateMoveTheTaskInTheIndex) {
  ASSERT_TRUE(store.create(running(1)));
  ASSERT_TRUE(store.create(running(2)));
  auto moved = running(2);
  moved.owner_agent_id = kOther;
  ASSERT_TRUE(store.save(moved));
  ASSERT_TRUE(store.save(finished(running(1), 5000)));
  EXPECT_TRUE(store.list_open_for_agent(kOwner)->empty());
  EXPECT_EQ(ids(*store.list_open_for_agent(kOther)), std::vector{task_id(2)});
  EXPECT_EQ(ids(*store.list_undelivered_completions()), std::vector{task_id(1)});
}

TEST_F(BackgroundTaskStoreTest, UndeliveredCompletionsAreListedByUpdateThenIdUntilMarked) {
  for (int n : {1, 2, 3}) ASSERT_TRUE(store.create(running(n)));
  ASSERT_TRUE(store.save(finished(running(1), 7000)));
  ASSERT_TRUE(store.save(finished(running(3), 6000)));
  ASSERT_TRUE(store.save(finished(running(2), 6000)));
  EXPECT_EQ(ids(*store.list_undelivered_completions()),
            (std::vector{task_id(2), task_id(3), task_id(1)}));

  ASSERT_TRUE(store.mark_completion_delivered(task_id(3)));
  const std::string marked = slurp(doc_path());
  // The second mark succeeds and writes nothing.
  ASSERT_TRUE(store.mark_completion_delivered(task_id(3)));
  EXPECT_EQ(slurp(doc_path()), marked);
  EXPECT_EQ(ids(*store.list_undelivered_completions()), (std::vector{task_id(2), task_id(1)}));
}

TEST_F(BackgroundTaskStoreTest, MarkingAnOpenTaskIsInvalid) {
  ASSERT_TRUE(store.create(running(1)));
  auto marked = store.mark_completion_delivered(task_id(1));
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(),
            "background task invalid: background task terminal state requires a result");
}

TEST_F(BackgroundTaskStoreTest, AStoredVersionIsKeptAndOtherFilesAreJudgedByExtension) {
  ASSERT_TRUE(store.create(queued(1)));
  std::string text = slurp(doc_path());
  text.replace(text.find("\"version\": 1"), 12, "\"version\": 7");
  spit(doc_path(), text);
  spit(dir / ".kavoi/background-tasks/leftover.json.tmp", "{broken");
  spit(dir / ".kavoi/background-tasks/notes.txt", "{broken");
  FsBackgroundTaskStore reopened(dir.path());
  ASSERT_TRUE(reopened.save(running(1)));
  EXPECT_NE(slurp(doc_path()).find("\"version\": 7,"), std::string::npos);

  spit(dir / ".kavoi/background-tasks/other.json", R"({"version": 1})");
  FsBackgroundTaskStore third(dir.path());
  const auto listed = third.list_undelivered_completions();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message().starts_with("background task store failed: "))
      << listed.error().message();
  EXPECT_FALSE(third.get(task_id(1)));
}

TEST_F(BackgroundTaskStoreTest, ConcurrentWritersOfOneProjectLoseNothing) {
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  FsBackgroundTaskStore second(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& s = t % 2 ? second : store;
      for (int i = 0; i < kEach; ++i) {
        const int n = t * 100 + i + 1;
        ASSERT_TRUE(s.create(running(n)));
        ASSERT_TRUE(s.save(finished(running(n), 2000)));
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto doc = kavo::infrastructure::read_task_doc(slurp(doc_path()));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->tasks.size(), std::size_t{kThreads * kEach});
  for (const auto& task : doc->tasks) EXPECT_EQ(task.state, BackgroundTaskState::Completed);
}

TEST_F(BackgroundTaskStoreTest, ASaveAndAMarkOfOneTaskNeverUndoEachOther) {
  // The completion's save of task 1 and the mark of task 2 race; both
  // must survive, whichever order they take.
  for (int round = 0; round < 30; ++round) {
    TempDir d;
    FsBackgroundTaskStore a(d.path()), b(d.path());
    ASSERT_TRUE(a.create(running(1)));
    ASSERT_TRUE(a.create(running(2)));
    ASSERT_TRUE(a.save(finished(running(2), 2000)));
    ASSERT_TRUE(b.get(task_id(2)));
    std::thread saver([&] { ASSERT_TRUE(a.save(finished(running(1), 3000))); });
    std::thread marker([&] { ASSERT_TRUE(b.mark_completion_delivered(task_id(2))); });
    saver.join();
    marker.join();
    FsBackgroundTaskStore check(d.path());
    EXPECT_EQ((*check.get(task_id(1)))->state, BackgroundTaskState::Completed);
    EXPECT_TRUE((*check.get(task_id(2)))->completion_delivered);
  }
}

TEST_F(BackgroundTaskStoreTest, ReconcileFailsStrandedTasksAndRebuildsTheIndex) {
  ASSERT_TRUE(store.create(queued(1)));
  ASSERT_TRUE(store.create(running(2)));
  ASSERT_TRUE(store.create(running(3)));
  auto waiting = *running(4).transition(BackgroundTaskState::Waiting, 1000);
  ASSERT_TRUE(store.create(waiting));
  // A task written by hand after the index was loaded.
  auto doc = *kavo::infrastructure::read_task_doc(slurp(doc_path()));
  doc.tasks.push_back(running(5));
  spit(doc_path(), kavo::infrastructure::write_task_doc(doc));
  EXPECT_EQ(*store.get(task_id(5)), std::nullopt);

  ASSERT_TRUE(store.create(queued(6)));

  auto report = store.reconcile_boot({task_id(3), task_id(6)}, 9000);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->failed, (std::vector{task_id(1), task_id(2), task_id(4), task_id(5)}));
  EXPECT_EQ(ids(*store.list_open_for_agent(kOwner)), (std::vector{task_id(3), task_id(6)}));
  for (int n : {2, 4, 5}) {
    const auto t = **store.get(task_id(n));
    EXPECT_EQ(t.state, BackgroundTaskState::Failed);
    EXPECT_EQ(t.updated_at_ms, 9000u);
    ASSERT_TRUE(t.result);
    EXPECT_EQ(std::get<TaskFailure>(*t.result).error,
              "background task lost its runtime handle during Kavo restart");
  }
  // A queued task no runner of this process holds never ran: it is stopped.
  const auto left = **store.get(task_id(1));
  EXPECT_EQ(left.state, BackgroundTaskState::Cancelled);
  EXPECT_EQ(left.result,
            (std::optional<kavo::domain::BackgroundTaskResult>(kavo::domain::TaskCancelled{
                9000, "background task lost its runtime handle during Kavo restart"})));
}

TEST_F(BackgroundTaskStoreTest, ReconcileNeverFinishesATaskBeforeItsLastUpdate) {
  ASSERT_TRUE(store.create(running(1, 5000)));
  auto reconciled = store.reconcile_boot({}, 4000);
  ASSERT_TRUE(reconciled);
  EXPECT_EQ(reconciled->failed, (std::vector{task_id(1)}));
  const auto t = **store.get(task_id(1));
  EXPECT_EQ(t.state, BackgroundTaskState::Failed);
  EXPECT_EQ(t.updated_at_ms, 5000u);
}

}  // namespace
