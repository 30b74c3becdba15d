#include "application/workstate/project.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_agent_session.hpp"
#include "application/testing/fake_background_task_store.hpp"
#include "application/testing/fake_conversation_log.hpp"
#include "application/testing/fake_conversation_log_provider.hpp"
#include "application/testing/fake_handoff_provider.hpp"
#include "application/testing/fake_handoff_store.hpp"
#include "application/testing/fake_input_mediator.hpp"
#include "application/testing/fake_queue_snapshot.hpp"
#include "application/testing/project_at.hpp"
#include "application/workstate/exit_guard.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::ConversationId;
using domain::TaskId;
using domain::TicketId;

TEST(WorkStatePreview, FoldsWhiteSpaceAndCutsCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"a  b\n c", 160, "a b c"},
      {"  lead and trail \t", 160, "lead and trail"},
      {std::string(200, 'x'), 160, std::string(160, 'x')},
      {std::string(160, 'x'), 160, std::string(160, 'x')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"a\xE2\x80\x83"
       "b",
       160, "a b"},  // em space
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(preview(c.text, c.max), c.out) << c.text;
}

struct WorkState : ::testing::Test {
  std::shared_ptr<testing::FakeAgentContextStore> contexts =
      std::make_shared<testing::FakeAgentContextStore>();
  std::shared_ptr<TerminalSessions> terminal = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<testing::FakeInputMediator> mediator =
      std::make_shared<testing::FakeInputMediator>();
  std::shared_ptr<testing::FakeQueueSnapshot> queues =
      std::make_shared<testing::FakeQueueSnapshot>();
  std::shared_ptr<testing::FakeBackgroundTaskStore> tasks =
      std::make_shared<testing::FakeBackgroundTaskStore>();
  std::shared_ptr<testing::FakeHandoffStore> handoffs =
      std::make_shared<testing::FakeHandoffStore>();
  std::shared_ptr<testing::FakeConversationLog> log =
      std::make_shared<testing::FakeConversationLog>();
  std::shared_ptr<testing::FakeHandoffProvider> handoff_provider =
      std::make_shared<testing::FakeHandoffProvider>(handoffs);
  std::shared_ptr<testing::FakeConversationLogProvider> log_provider =
      std::make_shared<testing::FakeConversationLogProvider>(log);
  std::shared_ptr<GetProjectWorkState> work = std::make_shared<GetProjectWorkState>(
      GetProjectWorkState({contexts, LiveSessions(terminal, structured), mediator, queues})
          .with_conversation_sources(handoff_provider, log_provider)
          .with_background_tasks(tasks));
  domain::Project project = testing::project_at("/p");
  AgentId a = AgentId::new_random(), b = AgentId::new_random();

  void SetUp() override {
    domain::AgentManifest manifest;
    manifest.agents = {testing::agent_entry(a, "alpha"), testing::agent_entry(b, "beta")};
    contexts->put(project, manifest);
  }
  domain::BackgroundTask task(AgentId owner, std::uint64_t at, TaskId id = TaskId::new_random()) {
    return *domain::BackgroundTask::create(id, project.id, owner, domain::CommandTask{"build"},
                                           domain::BackgroundTaskWakePolicy::WakeOwner, at,
                                           std::nullopt);
  }
  domain::QueuedTicketSnapshot ticket(ConversationId c, std::string text,
                                      std::optional<AgentId> from = {}) {
    domain::QueuedTicketSnapshot t;
    t.id = TicketId::new_random();
    t.conversation_id = c;
    t.task = std::move(text);
    t.requester_label = "user";
    t.requester_agent_id = from;
    return t;
  }
};

TEST_F(WorkState, EmptyManifestAsksNoProvider) {
  domain::AgentManifest emptied = contexts->manifest(project);
  emptied.agents.clear();
  contexts->put(project, emptied);
  auto out = work->execute(project);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->agents.empty() && out->conversations.empty());
  EXPECT_EQ(handoff_provider->calls + log_provider->calls, 0);
}

TEST_F(WorkState, AgentsShowSessionsTicketsAndTasks) {
  const domain::SessionId pty = domain::SessionId::new_random();
  const domain::NodeId node = domain::NodeId::new_random();
  terminal->insert_in_project(project.id, pty, domain::TerminalSession{pty, "/p", 1, 1, node, a});
  structured->insert_in_project(
      project.id, std::make_shared<testing::FakeAgentSession>(domain::SessionId::new_random()), a,
      domain::NodeId::new_random());
  const domain::SessionId elsewhere = domain::SessionId::new_random();
  terminal->insert_in_project(domain::ProjectId::new_random(), elsewhere,
                              domain::TerminalSession{elsewhere, "/q", 1, 1, node, b});

  const ConversationId c1 = ConversationId::new_random(), c2 = ConversationId::new_random();
  auto t1 = ticket(c1, "fix  the\n bug", b), t2 = ticket(c2, std::string(200, 'y'));
  queues->queues[{project.id, a}] = {t1, t2};
  queues->queues[{project.id, b}] = {ticket(c1, "x")};
  mediator->set_busy({project.id, a}, domain::AgentBusy{t1.id, 5});

  const TaskId low = TaskId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-000000000001"));
  const TaskId high = TaskId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-000000000002"));
  tasks->put(task(a, 10, high));
  tasks->put(task(a, 10, low));
  auto done = *task(a, 5)
                   .transition(domain::BackgroundTaskState::Running, 6)
                   ->complete(domain::TaskFailure{20, 3, "boom", "out", std::nullopt});
  tasks->put(done);
  tasks->put(*task(b, 1).complete(domain::TaskCancelled{2, "stop"}));

  auto out = work->execute(project);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->agents.size(), 2u);
  const auto& alpha = out->agents[0];
  EXPECT_EQ(alpha.name, "alpha");
  EXPECT_EQ(alpha.live, (LiveWorkSession{node, pty, LiveSessionKind::Pty}));
  ASSERT_EQ(alpha.tickets.size(), 2u);
  EXPECT_EQ(alpha.tickets[0].status, TicketWorkStatus::InProgress);
  EXPECT_EQ(alpha.tickets[0].task_preview, "fix the bug");
  EXPECT_EQ(alpha.tickets[0].task_len, 13u);
  EXPECT_EQ(alpha.tickets[0].source, domain::InputSource(domain::AgentInput{b}));
  EXPECT_EQ(alpha.tickets[1].status, TicketWorkStatus::Queued);
  EXPECT_EQ(alpha.tickets[1].task_preview.size(), 160u);
  EXPECT_EQ(alpha.tickets[1].task_len, 200u);
  ASSERT_EQ(alpha.background_tasks.size(), 3u);
  EXPECT_EQ(alpha.background_tasks[0].task_id, done.id);
  EXPECT_EQ(alpha.background_tasks[0].summary, "boom");
  EXPECT_EQ(alpha.background_tasks[0].exit_code, 3);
  EXPECT_EQ(alpha.background_tasks[1].task_id, low);
  EXPECT_EQ(alpha.background_tasks[2].task_id, high);
  EXPECT_EQ(alpha.background_tasks[2].kind, "command");
  EXPECT_EQ(out->agents[1].live, std::nullopt);
  EXPECT_EQ(out->agents[1].background_tasks.size(), 1u);
  EXPECT_EQ(out->agents[1].tickets[0].status, TicketWorkStatus::Queued);

  // c1 met first (alpha), then c2; beta's ticket in c1 adds nothing.
  ASSERT_EQ(out->conversations.size(), 2u);
  EXPECT_EQ(out->conversations[0].conversation_id, c1);
  EXPECT_EQ(handoff_provider->calls, 1);
}

TEST_F(WorkState, ConversationSummariesByHandoffAndLog) {
  const ConversationId ready = ConversationId::new_random(), missing = ConversationId::new_random();
  queues->queues[{project.id, a}] = {ticket(ready, "t"), ticket(missing, "t")};
  const domain::TurnId up_to = domain::TurnId::new_random();
  handoffs->handoffs[ready] = domain::Handoff{"sum  mary", "goal", up_to};
  for (int i = 0; i < 5; ++i) {
    domain::ConversationTurn turn;
    turn.id = domain::TurnId::new_random();
    turn.text = "turn " + std::to_string(i);
    turn.at_ms = i;
    ASSERT_TRUE(log->append(ready, turn));
    ASSERT_TRUE(log->append(missing, turn));
  }
  auto out = work->execute(project);
  ASSERT_TRUE(out);
  const auto& r = out->conversations[0];
  EXPECT_EQ(r.status, ConversationPreviewStatus::Ready);
  EXPECT_EQ(r.summary_preview, "sum mary");
  EXPECT_EQ(r.summary_len, 9u);
  EXPECT_EQ(r.objective_preview, "goal");
  EXPECT_EQ(r.up_to, up_to);
  EXPECT_TRUE(r.recent_turns.empty());
  const auto& m = out->conversations[1];
  EXPECT_EQ(m.status, ConversationPreviewStatus::Missing);
  ASSERT_EQ(m.recent_turns.size(), 3u);
  EXPECT_EQ(m.recent_turns[0].text_preview, "turn 2");

  handoffs->fail_load = domain::StoreError::Io{"x"};
  EXPECT_EQ(work->execute(project)->conversations[0].status, ConversationPreviewStatus::Partial);
  handoffs->fail_load = domain::StoreError::Io{"x"};
  log->fail_last = domain::StoreError::Io{"y"};
  auto unavailable = work->execute(project);
  EXPECT_EQ(unavailable->conversations[0].status, ConversationPreviewStatus::Unavailable);
  EXPECT_TRUE(unavailable->conversations[0].recent_turns.empty());
}

TEST_F(WorkState, FailuresAbsorbedOrReturned) {
  tasks->put(task(a, 1));
  tasks->fail_for_project = domain::BackgroundTaskPortError::Store{"x"};
  auto unread = work->execute(project);
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->agents[0].background_tasks.empty());
  EXPECT_EQ(unread->background_tasks_error, "background task store failed: x");
  EXPECT_EQ(work->execute(project)->background_tasks_error, std::nullopt);

  domain::AgentManifest blank = contexts->manifest(project);
  blank.agents[1].name = " ";
  contexts->put(project, blank);
  EXPECT_EQ(work->execute(project).error().code(), "INVALID");
  contexts->broken.emplace(project.id, domain::StoreError::Io{"eio"});
  EXPECT_EQ(work->execute(project).error().message(), "store error: store io failed: eio");
}

TEST_F(WorkState, ExitGuardCountsBusyAgentsAndActiveTasks) {
  GetAppExitWorkGuardState guard({work});
  auto none = guard.execute({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_work_in_progress);

  const domain::SessionId pty = domain::SessionId::new_random();
  terminal->insert_in_project(
      project.id, pty, domain::TerminalSession{pty, "/p", 1, 1, domain::NodeId::new_random(), b});
  const TicketId busy_ticket = TicketId::new_random();
  mediator->set_busy({project.id, a}, domain::AgentBusy{busy_ticket, 1});
  auto q1 = task(a, 1), q2 = task(a, 2);
  tasks->put(q1);
  tasks->put(q2);
  tasks->put(*task(a, 3)
                  .transition(domain::BackgroundTaskState::Running, 3)
                  ->complete(domain::TaskSuccess{4, 0, "ok", std::nullopt, std::nullopt}));
  auto waiting = *task(b, 4).transition(domain::BackgroundTaskState::Running, 4);
  waiting = *waiting.transition(domain::BackgroundTaskState::Waiting, 5);
  tasks->put(waiting);
  tasks->put(*task(b, 6).complete(domain::TaskExpired{7, "late"}));
  tasks->put(task(AgentId::new_random(), 1));  // not in the manifest

  auto out = guard.execute({project});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->busy_agent_count, 1u);
  EXPECT_EQ(out->active_background_task_count, 3u);
  EXPECT_TRUE(out->has_work_in_progress);
  ASSERT_EQ(out->details.size(), 4u);
  EXPECT_EQ(out->details[0],
            AppExitWorkGuardDetail(BusyAgentDetail{project.id, "p", a, "alpha", busy_ticket}));
  EXPECT_EQ(std::get<ActiveBackgroundTaskDetail>(out->details[1]).task_id, q1.id);
  EXPECT_EQ(std::get<ActiveBackgroundTaskDetail>(out->details[3]).state,
            domain::BackgroundTaskState::Waiting);

  // What cannot be read is work of unknown state, and hides nothing else.
  domain::Project broken = testing::project_at("/q");
  broken.name = "q";
  contexts->broken.emplace(broken.id, domain::StoreError::Serialization{"eof"});
  tasks->fail_for_project = domain::BackgroundTaskPortError::Store{"/p/x.json: eof"};
  auto unknown = guard.execute({project, broken});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->has_work_in_progress);
  EXPECT_EQ(unknown->busy_agent_count, 1u);
  EXPECT_EQ(unknown->active_background_task_count, 0u);
  EXPECT_EQ(unknown->unknown_work_count, 2u);
  ASSERT_EQ(unknown->details.size(), 3u);
  EXPECT_EQ(unknown->details[1],
            AppExitWorkGuardDetail(UnknownWorkDetail{
                project.id, "p", "background task store failed: /p/x.json: eof"}));
  EXPECT_EQ(unknown->details[2], AppExitWorkGuardDetail(UnknownWorkDetail{
                                     broken.id, "q", "store error: serialization failed: eof"}));
}

// Over the real manifest store: the agents come from agents.json on disk,
// and an unreadable manifest is work of unknown state to the exit guard.
TEST(WorkStateOnDisk, ManifestFromTheProjectFolder) {
  infrastructure::testing::TempDir dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto contexts = std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  const domain::Project project = testing::project_at(dir.path());
  domain::AgentManifest manifest;
  const AgentId agent = AgentId::new_random();
  manifest.agents = {testing::agent_entry(agent, "alpha")};
  ASSERT_TRUE(contexts->save_manifest(project, manifest));
  auto mediator = std::make_shared<testing::FakeInputMediator>();
  mediator->set_busy({project.id, agent}, domain::AgentBusy{TicketId::new_random(), 1});
  auto work = std::make_shared<GetProjectWorkState>(GetProjectWorkStatePorts{
      contexts,
      LiveSessions(std::make_shared<TerminalSessions>(), std::make_shared<StructuredSessions>()),
      mediator, std::make_shared<testing::FakeQueueSnapshot>()});
  auto out = GetAppExitWorkGuardState({work}).execute({project});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->busy_agent_count, 1u);
  EXPECT_EQ(std::get<BusyAgentDetail>(out->details.at(0)).agent_name, "alpha");

  infrastructure::testing::spit(dir / ".kavoi/agents.json", "{not json");
  auto unread = GetAppExitWorkGuardState({work}).execute({project});
  ASSERT_TRUE(unread);
  EXPECT_TRUE(unread->has_work_in_progress);
  ASSERT_EQ(unread->details.size(), 1u);
  EXPECT_EQ(std::get<UnknownWorkDetail>(unread->details[0]).project_id, project.id);
}

}  // namespace
}  // namespace kavo::application
