#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "backend/core/modules/background.hpp"
#include "backend/core/providers.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/mailbox.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::work_state_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kProfile = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";
constexpr std::string_view kT1 = "66666666-0000-4000-8000-000000000001";
constexpr std::string_view kT2 = "66666666-0000-4000-8000-000000000002";
constexpr std::string_view kC1 = "c0c0c0c0-0000-4000-8000-000000000001";
constexpr std::string_view kC2 = "c0c0c0c0-0000-4000-8000-000000000002";
constexpr std::string_view kTaskA = "77777777-0000-4000-8000-00000000000a";
constexpr std::string_view kTaskB = "77777777-0000-4000-8000-00000000000b";
constexpr std::string_view kTaskDone = "77777777-0000-4000-8000-0000000000dd";
constexpr std::string_view kSession = "55555555-0000-4000-8000-000000000001";
constexpr std::string_view kNode = "bbbbbbbb-0000-4000-8000-000000000001";

std::string turn_id(int i) { return fmt::format("d0d0d0d0-0000-4000-8000-00000000000{}", i); }

struct WorkStateCommands : CommandTest {
  WorkStateCommands() {
    project = add_project("proj", std::string(kP));
    dev = create("Dev");
    rev = create("Rev");
  }
  std::string create(std::string_view name) {
    const std::string made =
        call("create_agent",
             fmt::format(R"({{"request":{{"projectId":"{}","name":"{}","profileId":"{}"}}}})", kP,
                         name, kProfile));
    EXPECT_TRUE(made.starts_with(R"(ok {"id":")")) << made;
    return made.substr(10, 36);
  }
  std::string work_state(std::string_view project_id) {
    return call("get_project_work_state", fmt::format(R"({{"projectId":"{}"}})", project_id));
  }
  domain::BackgroundTask task(std::string_view id, std::uint64_t created) {
    auto t = domain::BackgroundTask::create(
        id_of<domain::TaskId>(id), project.id, id_of<domain::AgentId>(dev),
        domain::CommandTask{"build"}, domain::BackgroundTaskWakePolicy::WakeOwner, created,
        std::nullopt);
    EXPECT_TRUE(t);
    return *t;
  }

  domain::Project project;
  std::string dev;
  std::string rev;
};

// The whole snapshot: a live, busy agent with an in-progress and a queued
// ticket, open and undelivered tasks in creation order; an idle agent; a
// conversation with a hand-off summary and one with only its log.
TEST_F(WorkStateCommands, SnapshotOfAgentsTicketsTasksAndConversations) {
  const auto dev_id = id_of<domain::AgentId>(dev);
  core->ports->terminal_sessions->insert_in_project(
      project.id, id_of<domain::SessionId>(kSession),
      {id_of<domain::SessionId>(kSession), project.root.text(), 24, 80,
       id_of<domain::NodeId>(kNode), dev_id});

  const domain::RuntimeAgentKey key{project.id, dev_id};
  auto first = domain::Ticket::create(id_of<domain::TicketId>(kT1), "Rev", std::string(300, 'x'));
  first.conversation_id = id_of<domain::ConversationId>(kC1);
  first.requester_agent_id = id_of<domain::AgentId>(rev);
  auto second = domain::Ticket::create(id_of<domain::TicketId>(kT2), "you", "a  \n b");
  second.conversation_id = id_of<domain::ConversationId>(kC2);
  auto busy = core->ports->inbox->enqueue_silent(key, first);
  auto queued = core->ports->inbox->enqueue_silent(key, second);

  // Created out of order; the answer sorts them by creation time.
  auto later = task(kTaskB, 20);
  ASSERT_TRUE(core->background->background_tasks->create(later));
  auto running = task(kTaskA, 10);
  ASSERT_TRUE(core->background->background_tasks->create(running));
  running = *running.transition(domain::BackgroundTaskState::Running, 11);
  ASSERT_TRUE(core->background->background_tasks->save(running));
  auto done = *task(kTaskDone, 15).transition(domain::BackgroundTaskState::Running, 16);
  done = *done.complete(domain::TaskSuccess{30, 0, "built", std::string("ok\n"), std::nullopt});
  ASSERT_TRUE(core->background->background_tasks->create(done));

  backend::core::AppHandoffProvider handoffs;
  ASSERT_TRUE(
      handoffs.handoff_store_for(project.root.text())
          ->save(id_of<domain::ConversationId>(kC1),
                 {"Résumé:\n\n  tout   va", "Finir la revue", id_of<domain::TurnId>(turn_id(9))}));
  backend::core::AppConversationLogProvider logs;
  auto log = logs.conversation_log_for(project.root.text());
  for (int i = 1; i <= 4; ++i) {
    const auto role = i % 2 == 1 ? domain::TurnRole::Prompt : domain::TurnRole::Response;
    domain::InputSource source = domain::HumanInput{};
    if (i == 4) source = domain::AgentInput{dev_id};
    ASSERT_TRUE(log->append(
        id_of<domain::ConversationId>(kC2),
        {id_of<domain::TurnId>(turn_id(i)), id_of<domain::ConversationId>(kC2),
         static_cast<std::uint64_t>(100 + i), source, role, fmt::format(" tour\t{} ", i)}));
  }

  std::string answer = work_state(kP);
  std::smatch since;
  ASSERT_TRUE(std::regex_search(answer, since, std::regex(R"("sinceMs":(\d+))"))) << answer;
  const std::string x160(160, 'x');
  const std::string expected = fmt::format(
      R"(ok {{"agents":[)"
      R"({{"agentId":"{dev}","name":"Dev","profileId":"{profile}",)"
      R"("live":{{"nodeId":"{node}","sessionId":"{session}","kind":"pty"}},)"
      R"("busy":{{"state":"busy","ticket":"{t1}","sinceMs":{since}}},)"
      R"("tickets":[)"
      R"({{"ticketId":"{t1}","conversationId":"{c1}","position":0,"status":"inProgress",)"
      R"("source":{{"kind":"agent","agentId":"{rev}"}},"requesterLabel":"Rev",)"
      R"("taskPreview":"{x160}","taskLen":300}},)"
      R"({{"ticketId":"{t2}","conversationId":"{c2}","position":1,"status":"queued",)"
      R"("source":{{"kind":"human"}},"requesterLabel":"you","taskPreview":"a b","taskLen":6}}],)"
      R"("backgroundTasks":[)"
      R"({{"taskId":"{ta}","kind":"command","state":"running","createdAtMs":10,"updatedAtMs":11}},)"
      R"({{"taskId":"{td}","kind":"command","state":"completed","exitCode":0,"summary":"built",)"
      R"("stdoutTail":"ok\n","createdAtMs":15,"updatedAtMs":30}},)"
      R"({{"taskId":"{tb}","kind":"command","state":"queued","createdAtMs":20,"updatedAtMs":20}}]}},)"
      R"({{"agentId":"{rev}","name":"Rev","profileId":"{profile}","live":null,)"
      R"("busy":{{"state":"idle"}},"tickets":[],"backgroundTasks":[]}}],)"
      R"("conversations":[)"
      R"({{"conversationId":"{c1}","status":"ready","objectivePreview":"Finir la revue",)"
      R"("summaryPreview":"Résumé: tout va","summaryLen":20,"upTo":"{up}","recentTurns":[]}},)"
      R"({{"conversationId":"{c2}","status":"missing","objectivePreview":null,)"
      R"("summaryPreview":null,"summaryLen":0,"upTo":null,"recentTurns":[)"
      R"({{"role":"response","source":{{"kind":"human"}},"atMs":102,"textPreview":"tour 2","textLen":8}},)"
      R"({{"role":"prompt","source":{{"kind":"human"}},"atMs":103,"textPreview":"tour 3","textLen":8}},)"
      R"({{"role":"response","source":{{"kind":"agent","agentId":"{dev}"}},"atMs":104,)"
      R"("textPreview":"tour 4","textLen":8}}]}}]}})",
      fmt::arg("dev", dev), fmt::arg("rev", rev), fmt::arg("profile", kProfile),
      fmt::arg("node", kNode), fmt::arg("session", kSession), fmt::arg("t1", kT1),
      fmt::arg("t2", kT2), fmt::arg("c1", kC1), fmt::arg("c2", kC2), fmt::arg("ta", kTaskA),
      fmt::arg("tb", kTaskB), fmt::arg("td", kTaskDone), fmt::arg("x160", x160),
      fmt::arg("since", since[1].str()), fmt::arg("up", turn_id(9)));
  EXPECT_EQ(answer, expected);
}

TEST_F(WorkStateCommands, Refusals) {
  EXPECT_EQ(work_state("p"), R"(err {"code":"INVALID","message":"invalid project id: p"})");
  EXPECT_EQ(work_state(kUnknown), R"(err {"code":"NOT_FOUND","message":"not found: store item"})");
  // An entry that is no valid agent fails the whole snapshot.
  const std::string manifest = project.root.text() + "/.kavoi/agents.json";
  std::ifstream in(manifest);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string name = R"("name": "Rev")";
  ASSERT_NE(text.find(name), std::string::npos) << text;
  text.replace(text.find(name), name.size(), R"("name": "  ")");
  std::ofstream(manifest, std::ios::trunc) << text;
  EXPECT_EQ(
      work_state(kP),
      R"(err {"code":"INVALID","message":"invalid input: field `agent.name` must not be empty"})");
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::work_state_test
