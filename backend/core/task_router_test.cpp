#include "backend/core/task_router.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "application/background.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_input_mediator.hpp"
#include "application/testing/fake_project_store.hpp"
#include "application/testing/fake_queue_snapshot.hpp"
#include "application/testing/project_at.hpp"
#include "application/workstate/exit_guard.hpp"
#include "backend/core/reconcile.hpp"
#include "diag/capture.hpp"
#include "domain/testing/fake_clock.hpp"
#include "infrastructure/background_task/document.hpp"
#include "infrastructure/background_task/runner.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend::core {
namespace {

using domain::AgentId;
using domain::BackgroundTask;
using domain::BackgroundTaskState;
using domain::BackgroundTaskWakePolicy;
using domain::ProjectId;
using domain::TaskId;
using infrastructure::BackgroundTaskReadyToDeliver;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;

template <class Id>
Id id_of(int n) {
  return Id::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)));
}

const AgentId kOwner = id_of<AgentId>(900);

BackgroundTask queued(ProjectId project, int n, std::uint64_t at = 1000,
                      BackgroundTaskWakePolicy policy = BackgroundTaskWakePolicy::WakeOwner) {
  return *BackgroundTask::create(id_of<TaskId>(n), project, kOwner,
                                 domain::CommandTask{fmt::format("job {}", n)}, policy, at,
                                 std::nullopt);
}
BackgroundTask running(ProjectId project, int n, std::uint64_t at = 1000) {
  return *queued(project, n, at).transition(BackgroundTaskState::Running, at);
}
BackgroundTask finished(BackgroundTask t, std::uint64_t at) {
  return *t.complete(domain::TaskSuccess{at, 0, "done", std::nullopt, std::nullopt});
}

std::vector<TaskId> ids(const std::vector<BackgroundTask>& tasks) {
  std::vector<TaskId> out;
  for (const auto& t : tasks) out.push_back(t.id);
  return out;
}

// Two projects, each in its own temporary folder, known to a fake project
// store; a third project the store does not know.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    projects->add(application::testing::project_at(a_dir.path(), a));
    projects->add(application::testing::project_at(b_dir.path(), b));
  }

  std::string doc_of(const TempDir& dir, ProjectId p) const {
    return fmt::format("{}/.kavoi/background-tasks/{}.json", dir.path(), p);
  }
  // Writes a task document by hand, as a previous run left it.
  void put_doc(const TempDir& dir, ProjectId p, std::vector<BackgroundTask> tasks) {
    spit(doc_of(dir, p), infrastructure::write_task_doc({1, p, std::move(tasks)}));
  }

  TempDir a_dir, b_dir;
  ProjectId a = id_of<ProjectId>(1), b = id_of<ProjectId>(2), unknown = id_of<ProjectId>(3);
  std::shared_ptr<application::testing::FakeProjectStore> projects =
      std::make_shared<application::testing::FakeProjectStore>();
  AppBackgroundTaskStore router{projects};
};

TEST_F(RouterTest, NoProjectsMeansNothingFound) {
  auto empty = std::make_shared<application::testing::FakeProjectStore>();
  AppBackgroundTaskStore none{empty};
  EXPECT_TRUE(none.list_open_for_agent(kOwner)->empty());
  EXPECT_TRUE(none.list_undelivered_completions()->empty());
  EXPECT_EQ(*none.get(id_of<TaskId>(1)), std::nullopt);
  EXPECT_EQ(none.mark_completion_delivered(id_of<TaskId>(1)).error().message(),
            "background task not found");
}

TEST_F(RouterTest, RoutesEachTaskToItsProjectsDocument) {
  ASSERT_TRUE(router.create(queued(a, 1)));
  ASSERT_TRUE(router.create(queued(b, 2)));
  EXPECT_EQ(infrastructure::read_task_doc(slurp(doc_of(a_dir, a)))->tasks,
            (std::vector{queued(a, 1)}));
  EXPECT_EQ(infrastructure::read_task_doc(slurp(doc_of(b_dir, b)))->tasks,
            (std::vector{queued(b, 2)}));

  // Saved with another project: that project's document does not hold it.
  auto moved = queued(a, 2);
  EXPECT_EQ(router.save(moved).error().message(), "background task not found");
  EXPECT_EQ(router.save(queued(unknown, 1)).error().message(),
            "background task store failed: not found");
  EXPECT_EQ(router.create(queued(a, 1)).error().message(), "background task already exists");
}

TEST_F(RouterTest, FindsTasksWrittenBeforeThisProcessByAskingEachProject) {
  put_doc(b_dir, b, {finished(running(b, 7), 3000)});
  // A fresh router knows nothing of task 7 and asks the projects in turn.
  EXPECT_EQ((*router.get(id_of<TaskId>(7)))->project_id, b);
  EXPECT_EQ(*router.get(id_of<TaskId>(8)), std::nullopt);
  ASSERT_TRUE(router.mark_completion_delivered(id_of<TaskId>(7)));
  ASSERT_TRUE(router.mark_completion_delivered(id_of<TaskId>(7)));  // delivered already: fine
  EXPECT_TRUE((*router.get(id_of<TaskId>(7)))->completion_delivered);

  ASSERT_TRUE(router.create(running(a, 9)));
  EXPECT_EQ(router.mark_completion_delivered(id_of<TaskId>(9)).error().message(),
            "background task invalid: background task terminal state requires a result");
}

TEST_F(RouterTest, MergedListsOrderByTimeThenIdAcrossProjects) {
  // Equal creation times in two projects: ordered by id, whatever the
  // project order.
  ASSERT_TRUE(router.create(queued(b, 3, 500)));
  ASSERT_TRUE(router.create(queued(a, 4, 500)));
  ASSERT_TRUE(router.create(queued(a, 5, 100)));
  ASSERT_TRUE(router.create(finished(running(b, 6, 100), 100)));
  EXPECT_EQ(ids(*router.list_open_for_agent(kOwner)),
            (std::vector{id_of<TaskId>(5), id_of<TaskId>(3), id_of<TaskId>(4)}));

  put_doc(a_dir, a,
          {queued(a, 4, 500), queued(a, 5, 100), finished(running(a, 11, 10), 800),
           finished(*queued(a, 10, 10, BackgroundTaskWakePolicy::RecordOnly)
                         .transition(BackgroundTaskState::Running, 10),
                    800)});
  EXPECT_EQ(ids(*router.list_undelivered_completions()),
            (std::vector{id_of<TaskId>(6), id_of<TaskId>(10), id_of<TaskId>(11)}));
}

// What a project holds is its own: a copy of another project's document
// in its folder (a project folder copied whole, agent ids and all) neither
// shows there nor doubles the other project's tasks.
TEST_F(RouterTest, EachProjectListsOnlyItsOwnTasks) {
  put_doc(b_dir, b, {running(b, 1), finished(running(b, 2), 1500)});
  put_doc(a_dir, b, {running(b, 1), finished(running(b, 2), 1500)});
  put_doc(a_dir, a, {running(a, 3)});
  diag::Capture capture(diag::Capture::Echo::kOff);
  EXPECT_EQ(ids(*router.list_for_project(a)), (std::vector{id_of<TaskId>(3)}));
  EXPECT_EQ(ids(*router.list_for_project(b)), (std::vector{id_of<TaskId>(1), id_of<TaskId>(2)}));
  EXPECT_EQ(ids(*router.list_open_for_agent(kOwner)),
            (std::vector{id_of<TaskId>(1), id_of<TaskId>(3)}));
  EXPECT_EQ(ids(*router.list_undelivered_completions()), (std::vector{id_of<TaskId>(2)}));
  EXPECT_EQ((*router.get(id_of<TaskId>(1)))->project_id, b);
  EXPECT_TRUE(router.list_for_project(unknown)->empty());
  // Reported once, by path.
  EXPECT_EQ(capture.diag_lines(),
            (std::vector{fmt::format("[background-task] task document left out: {} names project "
                                     "{}, not its folder's {}",
                                     doc_of(a_dir, b), b, a)}));
}

// One project's unreadable document fails only what needs that project,
// and the error says which document of which project.
TEST_F(RouterTest, AnUnreadableDocumentHidesNoOtherProjectsTasks) {
  ASSERT_TRUE(router.create(running(a, 1)));
  ASSERT_TRUE(router.create(finished(running(a, 2), 1500)));
  put_doc(b_dir, b, {running(b, 3)});
  const std::string named =
      fmt::format("background task store failed: {} (project {}): ", doc_of(b_dir, b), b);
  const std::string whole = slurp(doc_of(b_dir, b));
  struct Case {
    std::string name;
    std::function<void()> spoil;
  } cases[] = {
      {"cut short", [&] { spit(doc_of(b_dir, b), whole.substr(0, 40)); }},
      // Only an ordinary user is refused a file of mode 000.
      {"mode 000",
       [&] {
         spit(doc_of(b_dir, b), whole);
         std::filesystem::permissions(doc_of(b_dir, b), std::filesystem::perms::none);
       }},
  };
  for (const auto& c : cases) {
    if (c.name == "mode 000" && ::geteuid() == 0) continue;
    c.spoil();
    AppBackgroundTaskStore restarted{projects};
    diag::Capture capture(diag::Capture::Echo::kOff);
    EXPECT_EQ(ids(*restarted.list_for_project(a)),
              (std::vector{id_of<TaskId>(1), id_of<TaskId>(2)}))
        << c.name;
    auto unread = restarted.list_for_project(b);
    ASSERT_FALSE(unread) << c.name;
    EXPECT_TRUE(unread.error().message().starts_with(named)) << unread.error().message();
    EXPECT_EQ(ids(*restarted.list_open_for_agent(kOwner)), (std::vector{id_of<TaskId>(1)}))
        << c.name;
    EXPECT_EQ(ids(*restarted.list_undelivered_completions()), (std::vector{id_of<TaskId>(2)}))
        << c.name;
    const auto lines = capture.diag_lines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    for (const auto& line : lines)
      EXPECT_TRUE(line.starts_with(
          fmt::format("[background-task] tasks of project {} not listed: {}", b, named)))
          << line;
    // A task found nowhere else may be in the document that cannot be read.
    auto lookup = restarted.get(id_of<TaskId>(3));
    ASSERT_FALSE(lookup) << c.name;
    EXPECT_TRUE(lookup.error().message().starts_with(named)) << lookup.error().message();
    EXPECT_EQ((*restarted.get(id_of<TaskId>(1)))->project_id, a) << c.name;
  }
  std::filesystem::permissions(doc_of(b_dir, b), std::filesystem::perms::owner_all);
}

// The window's work state and exit guard over the real router: the open
// project's running task is listed and asked about although a closed
// project's document is cut short; an open project's own cut-short
// document is work of unknown state, named by its file.
TEST_F(RouterTest, TheExitGuardAsksOverWorkItCannotRead) {
  auto contexts = std::make_shared<application::testing::FakeAgentContextStore>();
  const domain::Project pa = application::testing::project_at(a_dir.path(), a);
  const domain::Project pb = application::testing::project_at(b_dir.path(), b);
  domain::AgentManifest manifest;
  manifest.agents = {application::testing::agent_entry(kOwner, "alpha")};
  contexts->put(pa, manifest);
  contexts->put(pb, manifest);
  auto shared = std::make_shared<AppBackgroundTaskStore>(projects);
  auto work = std::make_shared<application::GetProjectWorkState>(
      application::GetProjectWorkState(
          {contexts,
           application::LiveSessions(std::make_shared<application::TerminalSessions>(),
                                     std::make_shared<application::StructuredSessions>()),
           std::make_shared<application::testing::FakeInputMediator>(),
           std::make_shared<application::testing::FakeQueueSnapshot>()})
          .with_background_tasks(shared));
  application::GetAppExitWorkGuardState guard({work});

  ASSERT_TRUE(shared->create(running(a, 1)));
  // Another project's task document, cut short, of a project not open.
  spit(doc_of(b_dir, b), R"({"version": 1, "projectId": "00000)");
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto listed = work->execute(pa);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->agents.at(0).background_tasks.size(), 1u);
  EXPECT_EQ(listed->agents[0].background_tasks[0].task_id, id_of<TaskId>(1));
  auto asked = guard.execute({pa});
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->has_work_in_progress);
  EXPECT_EQ(asked->active_background_task_count, 1u);

  // Open, the cut-short project holds the close back too, naming its file.
  auto both = guard.execute({pa, pb});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->active_background_task_count, 1u);
  EXPECT_EQ(both->unknown_work_count, 1u);
  const auto& unknown = std::get<application::UnknownWorkDetail>(both->details.back());
  EXPECT_EQ(unknown.project_id, b);
  EXPECT_TRUE(unknown.error.starts_with(
      fmt::format("background task store failed: {} (project {}): ", doc_of(b_dir, b), b)))
      << unknown.error;
}

// Reconciliation on real task documents, compared whole after.
class ReconcileTest : public RouterTest {
 protected:
  ReconcileTest() {
    auto [tx, rx] = infrastructure::make_channel<BackgroundTaskReadyToDeliver>();
    receiver.emplace(std::move(rx));
    task_router = std::make_shared<AppBackgroundTaskStore>(projects);
    reconcile.emplace(projects, task_router, clock, std::move(tx));
  }
  std::vector<BackgroundTaskReadyToDeliver> sent() {
    std::vector<BackgroundTaskReadyToDeliver> out;
    while (auto m = receiver->try_next()) out.push_back(*m);
    return out;
  }

  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(5000);
  std::shared_ptr<AppBackgroundTaskStore> task_router;
  std::optional<infrastructure::Receiver<BackgroundTaskReadyToDeliver>> receiver;
  std::optional<AppReconcileBackgroundTasks> reconcile;
};

// Running and waiting tasks fail; queued ones, which never ran, are stopped.
BackgroundTask lost(BackgroundTask t, std::uint64_t at) {
  constexpr std::string_view kLost = "background task lost its runtime handle during Kavo restart";
  if (t.state == BackgroundTaskState::Queued)
    return *t.complete(domain::TaskCancelled{at, std::string(kLost)});
  return *t.complete(domain::TaskFailure{at, std::nullopt, std::string(kLost), {}, {}});
}

TEST_F(ReconcileTest, FailsLostTasksAndHandsOnUndeliveredCompletions) {
  auto waiting = *running(a, 2).transition(BackgroundTaskState::Waiting, 1200);
  auto late = running(a, 3, 9000);  // updated after the clock's reading
  auto record = *queued(a, 4, 100, BackgroundTaskWakePolicy::RecordOnly)
                     .transition(BackgroundTaskState::Running, 100);
  auto delivered = *finished(running(a, 5), 1500).mark_completion_delivered();
  auto undelivered = finished(running(a, 6), 1600);
  put_doc(a_dir, a, {queued(a, 1), waiting, late, record, delivered, undelivered});
  // A document of another project in the folder, as a copied project
  // folder brings along: left out, the rest reconciled and handed on.
  put_doc(a_dir, b, {running(b, 7), finished(running(b, 8), 1700)});
  const std::string copied = slurp(doc_of(a_dir, b));
  const std::string other_before = slurp(doc_of(b_dir, b));

  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(reconcile->execute(a));

  auto record_done = *lost(record, 5000).mark_completion_delivered();
  EXPECT_EQ(infrastructure::read_task_doc(slurp(doc_of(a_dir, a)))->tasks,
            (std::vector{lost(queued(a, 1), 5000), lost(waiting, 5000), lost(late, 9000),
                         record_done, delivered, undelivered}));
  EXPECT_EQ(slurp(doc_of(a_dir, b)), copied);
  EXPECT_EQ(slurp(doc_of(b_dir, b)), other_before);
  // By last update, then id; the record-only one was marked, not sent.
  const std::vector<BackgroundTaskReadyToDeliver> want = {{id_of<TaskId>(6), a, kOwner},
                                                          {id_of<TaskId>(1), a, kOwner},
                                                          {id_of<TaskId>(2), a, kOwner},
                                                          {id_of<TaskId>(3), a, kOwner}};
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(
      capture.diag_lines(),
      (std::vector{
          fmt::format("[background-task] task document left out: {} names project {}, not its "
                      "folder's {}",
                      doc_of(a_dir, b), b, a),
          fmt::format("[background-task] boot reconcile complete: project={} root={}", a,
                      a_dir.path())}));

  // Again: nothing more is failed; what is still undelivered goes again.
  const std::string after = slurp(doc_of(a_dir, a));
  ASSERT_TRUE(reconcile->execute(a));
  EXPECT_EQ(slurp(doc_of(a_dir, a)), after);
  EXPECT_EQ(sent(), want);
}

TEST_F(ReconcileTest, TasksStartedByThisProcessKeepRunning) {
  ASSERT_TRUE(task_router->create(running(a, 1)));
  put_doc(b_dir, b, {running(b, 2)});
  ASSERT_TRUE(task_router->create(running(b, 3)));
  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(reconcile->execute(a));
  ASSERT_TRUE(reconcile->execute(b));
  EXPECT_EQ((*task_router->get(id_of<TaskId>(1)))->state, BackgroundTaskState::Running);
  EXPECT_EQ((*task_router->get(id_of<TaskId>(3)))->state, BackgroundTaskState::Running);
  EXPECT_EQ((*task_router->get(id_of<TaskId>(2)))->state, BackgroundTaskState::Failed);
}

// A queued task an earlier run of Kavo left behind has no runner: a cancel
// after the restart stops it, before or without a reconciliation.
TEST_F(ReconcileTest, AQueuedTaskLeftByAnEarlierRunIsCancelled) {
  put_doc(a_dir, a, {queued(a, 1), running(a, 2)});
  auto runner = std::make_shared<infrastructure::CommandBackgroundRunner>(
      std::shared_ptr<infrastructure::PtyAdapter>(infrastructure::PtyAdapter::create()),
      std::make_shared<infrastructure::SystemClock>());
  application::CancelBackgroundTask cancel({task_router, runner, clock});
  auto answered = cancel.execute(id_of<TaskId>(1));
  ASSERT_TRUE(answered) << answered.error().message();
  ASSERT_TRUE(*answered);
  const BackgroundTask stopped =
      *queued(a, 1).complete(domain::TaskCancelled{5000, "cancelled by request"});
  EXPECT_EQ(**answered, stopped);
  EXPECT_EQ(infrastructure::read_task_doc(slurp(doc_of(a_dir, a)))->tasks,
            (std::vector{stopped, running(a, 2)}));
  EXPECT_EQ(ids(*task_router->list_open_for_agent(kOwner)), (std::vector{id_of<TaskId>(2)}));
  // Cancelling it again changes nothing.
  EXPECT_EQ(**cancel.execute(id_of<TaskId>(1)), stopped);
}

TEST_F(ReconcileTest, FailuresLeaveEveryDocumentAsItWas) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  // No folder: nothing written or created, the line still written.
  ASSERT_TRUE(reconcile->execute(b));
  EXPECT_FALSE(infrastructure::testing::exists(b_dir.path() + "/.kavoi"));
  EXPECT_EQ(capture.diag_lines().size(), 1u);

  put_doc(a_dir, a, {running(a, 1)});
  const std::string before = slurp(doc_of(a_dir, a));
  spit(a_dir.path() + "/.kavoi/background-tasks/zz.json", "{ not json");
  auto r = reconcile->execute(a);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      fmt::format("store error: background task store failed: {}/.kavoi/background-tasks/zz.json "
                  "(project {}): ",
                  a_dir.path(), a)))
      << r.error().message();
  EXPECT_EQ(slurp(doc_of(a_dir, a)), before);

  EXPECT_EQ(reconcile->execute(unknown).error().message(), "not found: store item");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(capture.diag_lines().size(), 1u);

  // The dispatcher gone: the hand-on reports the closed channel.
  std::filesystem::remove(a_dir.path() + "/.kavoi/background-tasks/zz.json");
  receiver.reset();
  EXPECT_EQ(reconcile->execute(a).error().message(),
            "internal error: background task delivery channel is closed");
}

}  // namespace
}  // namespace kavo::backend::core
