#include "desktop/tickets.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "application/testing/call_log.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_issue_store.hpp"
#include "application/testing/fake_number_allocator.hpp"
#include "application/testing/fake_sprint_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace app = application;
using app::testing::CallLog;
using domain::testing::SequentialIdGenerator;

const domain::AgentId kAgent = domain::AgentId::from_uuid(SequentialIdGenerator::nth(101));
const domain::SprintId kSprint = domain::SprintId::from_uuid(SequentialIdGenerator::nth(300));

// The real ticket and sprint use cases over the port fakes, one project
// whose manifest holds kAgent, a sprint, and ticket #3 already in it.
struct TicketWorld {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<app::testing::FakeIssueStore> issues =
      std::make_shared<app::testing::FakeIssueStore>(log);
  std::shared_ptr<app::testing::FakeNumberAllocator> numbers =
      std::make_shared<app::testing::FakeNumberAllocator>(log);
  std::shared_ptr<app::testing::FakeSprintStore> sprints =
      std::make_shared<app::testing::FakeSprintStore>(log);
  std::shared_ptr<app::testing::FakeAgentContextStore> agents =
      std::make_shared<app::testing::FakeAgentContextStore>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(5000);
  std::shared_ptr<app::testing::RecordingEventBus> events =
      std::make_shared<app::testing::RecordingEventBus>();
  domain::Project project =
      app::testing::project_at("/p", domain::ProjectId::from_uuid(SequentialIdGenerator::nth(200)));

  AppTicketToolProvider provider{
      std::make_shared<app::issues::CreateIssue>(
          app::issues::CreateIssuePorts{issues, numbers, agents, ids, clock, events}),
      std::make_shared<app::issues::ReadIssue>(app::issues::ReadIssuePorts{issues}),
      std::make_shared<app::issues::ListIssues>(app::issues::ListIssuesPorts{issues}),
      std::make_shared<app::issues::UpdateIssue>(
          app::issues::UpdateIssuePorts{issues, agents, clock, events}),
      std::make_shared<app::issues::ReadIssueCarnet>(app::issues::ReadIssueCarnetPorts{issues}),
      std::make_shared<app::issues::UpdateIssueCarnet>(
          app::issues::UpdateIssueCarnetPorts{issues, clock, events}),
      std::make_shared<app::issues::LinkIssues>(
          app::issues::LinkIssuesPorts{issues, clock, events}),
      std::make_shared<app::issues::UnlinkIssues>(
          app::issues::UnlinkIssuesPorts{issues, clock, events}),
      std::make_shared<app::sprints::ListSprints>(app::sprints::ListSprintsPorts{sprints, issues})};

  TicketWorld() {
    domain::AgentManifest manifest;
    manifest.agents.push_back(app::testing::agent_entry(kAgent, "builder"));
    agents->put(project, manifest);
    domain::Sprint sprint;
    sprint.id = kSprint;
    sprint.order = 1;
    sprint.name = "Sprint one";
    sprint.created_by = sprint.updated_by = domain::IssueActorUser{};
    sprint.version = 1;
    sprints->put(sprint);
    domain::Issue in_sprint;
    in_sprint.id = domain::IssueId::from_uuid(SequentialIdGenerator::nth(503));
    in_sprint.number = 3;
    in_sprint.title = "Planned";
    in_sprint.sprint = kSprint;
    in_sprint.created_by = in_sprint.updated_by = domain::IssueActorUser{};
    in_sprint.created_at = in_sprint.updated_at = 10;
    in_sprint.version = 1;
    issues->put(in_sprint);
    numbers->next = 1;
  }

  // The tool's answer as compact JSON: the value, or the error's {code, message}.
  std::string call(std::string_view requester, std::string_view tool, std::string_view args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    auto answer = provider.handle_ticket_tool(project, requester, tool, std::move(*parsed));
    if (!answer) return json::write_compact(answer.error().to_value());
    return json::write_compact(*answer);
  }
};

std::string ticket_id(std::uint64_t nth) { return SequentialIdGenerator::nth(nth).to_string(); }

struct TicketStep {
  std::string requester;
  std::string tool;
  std::string args;
  std::string want;
};

// One script over one world: each step sees what the earlier ones did.
TEST(TicketTools, AnswerEachCallWholeInOrder) {
  TicketWorld w;
  const std::string agent = kAgent.to_string();
  const std::string sprint = kSprint.to_string();
  const std::string t1 = ticket_id(1);
  const std::string t2 = ticket_id(2);
  const std::string by_agent = R"({"agent_id":")" + agent + R"(","kind":"agent"})";
  const std::string by_system = R"({"kind":"system"})";
  // Ticket #1 as the tools answer it, keys in byte order.
  auto first = [&](std::string status, std::string priority, std::string description,
                   std::string links, const std::string& updated_by, int version,
                   std::string carnet = "") {
    return R"({"assignedAgentIds":[],)" + (carnet.empty() ? "" : R"("carnet":")" + carnet + "\",") +
           R"("createdAt":5000,"createdBy":)" + by_agent + R"(,"description":")" + description +
           R"(","id":")" + t1 + R"(","links":)" + links + R"(,"number":1,"priority":")" + priority +
           R"(","ref":"#1","sprintId":null,"status":")" + status +
           R"(","title":"First","updatedAt":5000,"updatedBy":)" + updated_by + R"(,"version":)" +
           std::to_string(version) + "}";
  };
  const std::vector<TicketStep> steps = {
      {agent, "kavo_ticket_create", R"({"title":"First","projectId":"elsewhere"})",
       first("open", "medium", "", R"([])", by_agent, 1)},
      {"", "kavo_ticket_create",
       R"({"title":"Second","priority":"high","links":[{"targetRef":"#1","kind":"blocks"}]})",
       R"({"assignedAgentIds":[],"createdAt":5000,"createdBy":{"kind":"system"},"description":"","id":")" +
           t2 +
           R"(","links":[{"kind":"blocks","targetRef":"#1"}],"number":2,"priority":"high","ref":"#2","sprintId":null,"status":"open","title":"Second","updatedAt":5000,"updatedBy":{"kind":"system"},"version":1})"},
      {agent, "kavo_ticket_create", R"({"description":"only"})",
       R"({"code":"invalid","message":"missing field `title`"})"},
      {agent, "kavo_ticket_create", R"({"title":"T","priority":"urgent"})",
       R"({"code":"invalid","message":"invalid ticket priority: urgent"})"},
      {agent, "kavo_ticket_create",
       R"({"title":"T","assignedAgentIds":[")" + ticket_id(999) + R"("]})",
       R"({"code":"notFound","message":"not found: agent )" + ticket_id(999) + R"("})"},
      {agent, "kavo_ticket_create", R"({"title":"T","links":[{"targetRef":"#9","kind":"blocks"}]})",
       R"({"code":"notFound","message":"not found: issue"})"},
      {agent, "kavo_ticket_Read", R"({"ref":"#1"})",
       R"({"code":"unknownTool","message":"unknown tool: kavo_ticket_Read"})"},
      {agent, "kavo_ticket_read", R"({"ref":12})", R"({"code":"invalid","message":"missing ref"})"},
      {agent, "kavo_ticket_read", R"({"ref":"12"})",
       R"({"code":"invalid","message":"invalid issue reference: 12"})"},
      {agent, "kavo_ticket_read", R"({"ref":"#0"})",
       R"({"code":"invalid","message":"issue number must be greater than zero"})"},
      {agent, "kavo_ticket_read", R"({"ref":"#9"})",
       R"({"code":"notFound","message":"not found: issue"})"},
      {agent, "kavo_ticket_read", R"([])", R"({"code":"invalid","message":"missing ref"})"},
      {agent, "kavo_ticket_read", R"({"ref":"#3","includeCarnet":"true"})",
       R"({"assignedAgentIds":[],"createdAt":10,"createdBy":{"kind":"user"},"description":"","id":")" +
           ticket_id(503) +
           R"(","links":[],"number":3,"priority":"low","ref":"#3","sprint":{"name":"Sprint one","order":1},"sprintId":")" +
           sprint +
           R"(","status":"open","title":"Planned","updatedAt":10,"updatedBy":{"kind":"user"},"version":1})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":3.0,"status":"QA"})",
       R"({"code":"invalid","message":"missing expectedVersion"})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":-1,"status":"QA"})",
       R"({"code":"invalid","message":"missing expectedVersion"})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":"3","status":"QA"})",
       R"({"code":"invalid","message":"missing expectedVersion"})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":0,"status":"QA"})",
       R"({"code":"invalid","message":"issue version must be greater than zero"})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":1,"status":"done"})",
       R"({"code":"invalid","message":"invalid ticket status: done"})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":1})",
       R"({"code":"invalid","message":"missing status"})"},
      {agent, "kavo_ticket_update_status", R"({"ref":"#1","expectedVersion":5,"status":"QA"})",
       R"({"code":"versionConflict","message":"invalid input: issue version conflict: expected 5, actual 1"})"},
      {agent, "kavo_ticket_update_status",
       R"({"ref":"#1","expectedVersion":1,"status":"inProgress"})",
       first("inProgress", "medium", "", R"([])", by_agent, 2)},
      {"not-a-uuid", "kavo_ticket_update_priority",
       R"({"ref":"#1","expectedVersion":2,"priority":"critical"})",
       first("inProgress", "critical", "", R"([])", by_system, 3)},
      {agent, "kavo_ticket_update", R"({"ref":"#1","title":"Renamed"})",
       R"({"code":"invalid","message":"missing field `expectedVersion`"})"},
      {agent, "kavo_ticket_update", R"({"ref":"#1","expectedVersion":3,"status":"closing"})",
       R"({"code":"invalid","message":"invalid ticket status: closing"})"},
      {agent, "kavo_ticket_update", R"({"ref":"#1","expectedVersion":3,"description":"d"})",
       first("inProgress", "critical", "d", R"([])", by_agent, 4)},
      {agent, "kavo_ticket_update_carnet", R"({"ref":"#1","expectedVersion":4})",
       R"({"code":"invalid","message":"missing carnet"})"},
      {agent, "kavo_ticket_update_carnet", R"({"ref":"#1","expectedVersion":4,"carnet":"# Notes"})",
       first("inProgress", "critical", "d", R"([])", by_agent, 5, "# Notes")},
      {agent, "kavo_ticket_read_carnet", R"({"ref":"#1"})",
       R"({"carnet":"# Notes","ref":"#1","version":5})"},
      {agent, "kavo_ticket_link", R"({"ref":"#1","targetRef":"#2","expectedVersion":5})",
       R"({"code":"invalid","message":"missing kind"})"},
      {agent, "kavo_ticket_link",
       R"({"ref":"#1","targetRef":"#2","kind":"relatesTo","expectedVersion":5})",
       first("inProgress", "critical", "d", R"([{"kind":"relatesTo","targetRef":"#2"}])", by_agent,
             6)},
      {agent, "kavo_ticket_unlink", R"({"kind":"sideways"})",
       R"({"code":"invalid","message":"invalid ticket link kind: sideways"})"},
      {agent, "kavo_ticket_unlink", R"({"kind":7,"ref":"#1","targetRef":"#2","expectedVersion":6})",
       first("inProgress", "critical", "d", R"([])", by_agent, 7)},
      {agent, "kavo_ticket_read", R"({"ref":"#1","includeCarnet":true})",
       first("inProgress", "critical", "d", R"([])", by_agent, 7, "# Notes")},
      {agent, "kavo_ticket_list", R"({"statuses":["nope"]})",
       R"({"code":"invalid","message":"invalid ticket status: nope"})"},
      {agent, "kavo_ticket_list", R"({"limit":"ten"})", ""},
      {agent, "kavo_ticket_list", R"({"sprintId":")" + sprint + R"(","projectId":"x"})",
       R"({"items":[{"assignedAgentIds":[],"path":"3","priority":"low","ref":"#3","sprint":{"name":"Sprint one","order":1},"sprintId":")" +
           sprint + R"(","status":"open","title":"Planned","updatedAt":10}]})"},
      {agent, "kavo_sprint_list", R"({"ignored":true})",
       R"({"items":[{"id":")" + sprint +
           R"(","name":"Sprint one","order":1,"status":"planned","ticketCount":1,"version":1}]})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tool + " " + step.args);
    const std::string got = w.call(step.requester, step.tool, step.args);
    if (step.want.empty()) {
      EXPECT_TRUE(got.starts_with(R"({"code":"invalid","message":)")) << got;
      continue;
    }
    EXPECT_EQ(got, step.want);
  }
}

// Pages: the bound of the page size and a cursor made for another order.
TEST(TicketTools, ListPagesAreBoundedAndCursorsKeepTheirOrder) {
  TicketWorld w;
  w.numbers->next = 4;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(w.provider.handle_ticket_tool(w.project, "", "kavo_ticket_create",
                                              *json::parse(R"({"title":"t"})")));
  auto page = w.provider.handle_ticket_tool(w.project, "", "kavo_ticket_list",
                                            *json::parse(R"({"limit":0})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("items")->as_array().size(), 1u);
  ASSERT_NE(page->find("nextCursor"), nullptr);
  const std::string cursor(page->find("nextCursor")->as_string());

  auto all = w.provider.handle_ticket_tool(w.project, "", "kavo_ticket_list", json::Object{});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->find("items")->as_array().size(), 4u);
  EXPECT_EQ(all->find("nextCursor"), nullptr);

  auto next =
      w.provider.handle_ticket_tool(w.project, "", "kavo_ticket_list",
                                    json::Object{{"cursor", cursor}, {"limit", std::uint64_t{1}}});
  ASSERT_TRUE(next);
  EXPECT_NE(*next->find("items"), *page->find("items"));

  auto other_order = w.provider.handle_ticket_tool(
      w.project, "", "kavo_ticket_list",
      json::Object{{"cursor", cursor},
                   {"sort", json::Object{{"field", "title"}, {"direction", "desc"}}}});
  EXPECT_EQ(other_order.error(),
            TicketToolError::create("invalid", "Invalid cursor: sort mismatch"));
}

TEST(TicketTools, StoreFailuresKeepTheirCodeAndNothingRunsBeforeTheArgumentsAreRead) {
  TicketWorld w;
  w.issues->fail_get = domain::IssueStoreError::Store{"disk gone"};
  const auto failed =
      w.provider.handle_ticket_tool(w.project, "", "kavo_ticket_read", json::Object{{"ref", "#3"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "store");
  w.log->take();
  // A refused argument ends the call before any store is asked.
  EXPECT_FALSE(w.provider.handle_ticket_tool(
      w.project, "", "kavo_ticket_link",
      json::Object{{"ref", "#3"}, {"targetRef", "#1"}, {"kind", "blocks"}}));
  EXPECT_EQ(w.log->take(), std::vector<std::string>{});
  EXPECT_EQ(w.events->take(), std::vector<domain::DomainEvent>{});
}

TEST(TicketTools, ErrorsMapToTheirCamelCaseCodes) {
  using app::AppError;
  const std::pair<AppError, TicketToolError> cases[] = {
      {AppError::NotFound{"issue"}, TicketToolError::create("notFound", "not found: issue")},
      {AppError::Invalid{"bad"}, TicketToolError::create("invalid", "invalid input: bad")},
      {AppError::Invalid{"issue version conflict: expected 1, actual 2"},
       TicketToolError::create("versionConflict",
                               "invalid input: issue version conflict: expected 1, actual 2")},
      {AppError::FileSystem{"f"}, TicketToolError::create("filesystem", "filesystem error: f")},
      {AppError::Store{"s"}, TicketToolError::create("store", "store error: s")},
      {AppError::Git{"g"}, TicketToolError::create("internal", "git error: g")},
      {AppError::Internal{"i"}, TicketToolError::create("internal", "internal error: i")},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(ticket_error(error), want);
  EXPECT_EQ(dto_tool_error({"NOT_FOUND", "gone"}), TicketToolError::create("notFound", "gone"));
  EXPECT_EQ(dto_tool_error({"FILESYSTEM", "f"}), TicketToolError::create("filesystem", "f"));
  EXPECT_EQ(dto_tool_error({"STORE", "s"}), TicketToolError::create("store", "s"));
  EXPECT_EQ(dto_tool_error({"CONFLICT", "c"}), TicketToolError::create("internal", "c"));
}

}  // namespace
}  // namespace kavo::desktop
