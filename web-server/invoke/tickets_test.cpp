// Tickets, their list and paging, links, agents and sprints through
// `invoke` over a real core: answers compared whole with the tickets and
// sprints the stores then hold, refusals in their order, and the events.
#include <gtest/gtest.h>

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/dto/tickets.hpp"
#include "base/base64.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace tickets_test {
namespace {


constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kAgent = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kOther = "55555555-5555-4555-8555-555555555555";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct Tickets : InvokeTest {
  Tickets() : project(add_project("proj", kP)) { add_agents(project, {{kAgent, "scout"}}); }

  // The command with its record under `request`; "P" stands for the
  // project id.
  std::string ask(std::string_view command, std::string request) {
    for (std::size_t at = request.find("\"P\""); at != std::string::npos;
         at = request.find("\"P\"", at))
      request.replace(at, 3, fmt::format("\"{}\"", kP));
    return run(command, fmt::format(R"({{"request":{}}})", request));
  }

  // The ticket as the store holds it, as the commands answer it.
  std::string stored(std::uint64_t number, std::optional<std::string> carnet = std::nullopt) {
    auto issue = core->tickets->read_issue->execute({project, domain::IssueRef(number)});
    if (!issue) return "no ticket";
    return "200 " +
           *backend::dto::remote_json(backend::dto::TicketDto::from_issue(*issue, std::move(carnet)));
  }

  std::string create(std::string_view title) {
    return ask("ticket_create", fmt::format(R"({{"projectId":"P","title":"{}"}})", title));
  }

  domain::Project project;
};

TEST_F(Tickets, CreateReadUpdateDelete) {
  const std::string created = create("First");
  EXPECT_EQ(created, stored(1));
  EXPECT_NE(created.find(R"("assignedAgentIds":[],"createdAt":)"), std::string::npos) << created;
  EXPECT_NE(created.find(R"("createdBy":{"kind":"user"},"description":"")"), std::string::npos);
  EXPECT_NE(created.find(R"("sprintId":null,"status":"open","title":"First")"), std::string::npos);
  EXPECT_EQ(take_events().size(), 1u);

  struct Case {
    std::string command, request, answer;
  };
  const std::vector<Case> refusals{
      {"ticket_create", R"({"title":"x"})", R"(400 {"code":"INVALID","message":"invalid project id: "})"},
      {"ticket_create", R"({"projectId":"P","title":"x","status":"qa"})",
       R"(400 {"code":"INVALID","message":"invalid ticket status: qa"})"},
      {"ticket_create", R"({"projectId":"P","title":"   "})",
       R"(400 {"code":"INVALID","message":"invalid input: issue title cannot be empty"})"},
      {"ticket_create", R"({"projectId":"P","title":"x","priority":"urgent","status":"qa"})",
       R"(400 {"code":"INVALID","message":"invalid ticket priority: urgent"})"},
      {"ticket_create", fmt::format(R"({{"projectId":"P","title":"x","assignedAgentIds":["{}"]}})", kOther),
       fmt::format(R"(404 {{"code":"NOT_FOUND","message":"not found: agent {}"}})", kOther)},
      {"ticket_read", R"({"projectId":"P","ref":"12"})",
       R"(400 {"code":"INVALID","message":"invalid issue reference: 12"})"},
      {"ticket_read", R"({"projectId":"P","ref":" #1"})",
       R"(400 {"code":"INVALID","message":"invalid issue reference:  #1"})"},
      {"ticket_read", R"({"projectId":"P","ref":"#000"})",
       R"(400 {"code":"INVALID","message":"issue number must be greater than zero"})"},
      {"ticket_read", R"({"projectId":"P","ref":"#9"})", R"(404 {"code":"NOT_FOUND","message":"not found: issue"})"},
      {"ticket_read", fmt::format(R"({{"projectId":"{}","ref":"bad"}})", kUnknown),
       R"(404 {"code":"NOT_FOUND","message":"not found: store item"})"},
      {"ticket_update", R"({"projectId":"P","ref":"#1","expectedVersion":0,"status":"nope"})",
       R"(400 {"code":"INVALID","message":"issue version must be greater than zero"})"},
      {"ticket_update", R"({"projectId":"P","ref":"#1"})",
       R"(400 {"code":"INVALID","message":"invalid command args: missing field `expectedVersion`"})"},
      {"ticket_update", R"({"projectId":"P","ref":"#1","expectedVersion":-1})",
       R"(400 {"code":"INVALID","message":"invalid command args: invalid value: integer `-1`, expected u64"})"},
      {"ticket_update_carnet", R"({"projectId":"P","ref":"#1","carnet":"x","expectedVersion":7})",
       R"(409 {"code":"CONFLICT","message":"invalid input: issue version conflict: expected 7, actual 1"})"},
  };
  for (const auto& c : refusals) EXPECT_EQ(ask(c.command, c.request), c.answer) << c.command << " " << c.request;
  EXPECT_EQ(run("ticket_read_carnet", "null"),
            R"(400 {"code":"INVALID","message":"ticket_read_carnet requires args.request"})");
  EXPECT_EQ(ask("ticket_read_carnet", "null"),
            R"(400 {"code":"INVALID","message":"invalid command args: invalid type: null, expected struct TicketReadRequestDto"})");
  // The failed create with an unknown agent consumed no number; the title
  // and status refusals stored nothing.
  EXPECT_EQ(take_events(), std::vector<std::string>{});

  EXPECT_EQ(ask("ticket_read", R"({"projectId":"P","ref":"#001","includeCarnet":null})"), stored(1));
  EXPECT_EQ(ask("ticket_read", R"({"projectId":"P","ref":"#1","includeCarnet":true})"), stored(1, ""));

  const std::string update = R"({"projectId":"P","ref":"#1","expectedVersion":1,"status":"closed","description":null})";
  const std::string updated = ask("ticket_update", update);
  EXPECT_EQ(updated, stored(1));
  EXPECT_NE(stored(1).find(R"("version":2})"), std::string::npos);
  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find("issueUpdated"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("issueStatusChanged"), std::string::npos) << events[1];
  EXPECT_EQ(ask("ticket_update", update),
            R"(409 {"code":"CONFLICT","message":"invalid input: issue version conflict: expected 1, actual 2"})");
  EXPECT_TRUE(take_events().empty());

  const std::string noted =
      ask("ticket_update_carnet", R"({"projectId":"P","ref":"#1","carnet":"# notes\n","expectedVersion":2})");
  EXPECT_EQ(noted, stored(1));
  EXPECT_EQ(ask("ticket_read_carnet", R"({"projectId":"P","ref":"#1"})"),
            R"(200 {"carnet":"# notes\n","ref":"#1","version":3})");
  EXPECT_EQ(ask("ticket_delete", R"({"projectId":"P","ref":"#1"})"), "200 null");
  EXPECT_EQ(ask("ticket_delete", R"({"projectId":"P","ref":"#1"})"),
            R"(404 {"code":"NOT_FOUND","message":"not found: issue"})");
}

TEST_F(Tickets, AssignLinkAndSprintMembership) {
  create("One");
  create("Two");
  take_events();
  const std::string sprint = ask("sprint_create", R"({"projectId":"P","name":"S1"})");
  const std::string sid = sprint.substr(sprint.find(R"("id":")") + 6, 36);
  take_events();
  struct Case {
    std::string command, request, answer;  // "stored N" compares with the ticket
    std::size_t events;
  };
  const std::vector<Case> cases{
      {"ticket_assign", fmt::format(R"({{"projectId":"","ref":"bad","agentId":"{}","assigned":true,"expectedVersion":1}})", kAgent),
       R"(400 {"code":"INVALID","message":"invalid project id: "})", 0},
      {"ticket_assign", R"({"projectId":"P","ref":"#1","agentId":"nope","assigned":true,"expectedVersion":1})",
       "400 {\"code\":\"INVALID\",\"message\":\"invalid agent id: ...", 0},
      {"ticket_assign", fmt::format(R"({{"projectId":"P","ref":"#1","agentId":"{}","assigned":true,"expectedVersion":9}})", kOther),
       fmt::format(R"(404 {{"code":"NOT_FOUND","message":"not found: agent {}"}})", kOther), 0},
      {"ticket_assign", fmt::format(R"({{"projectId":"P","ref":"#1","agentId":"{}","assigned":true,"expectedVersion":1}})", kAgent),
       "stored 1", 1},
      {"ticket_link", R"({"projectId":"P","ref":"#1","targetRef":"#2","kind":"Blocks","expectedVersion":2})",
       R"(400 {"code":"INVALID","message":"invalid ticket link kind: Blocks"})", 0},
      {"ticket_link", R"({"projectId":"P","ref":"#1","targetRef":"#1","kind":"blocks","expectedVersion":9})",
       R"(400 {"code":"INVALID","message":"invalid input: issue #1 cannot link to itself"})", 0},
      {"ticket_link", R"({"projectId":"P","ref":"#1","targetRef":"#7","kind":"blocks","expectedVersion":9})",
       R"(404 {"code":"NOT_FOUND","message":"not found: issue"})", 0},
      {"ticket_link", R"({"projectId":"P","ref":"#1","targetRef":"#2","kind":"blocks","expectedVersion":2})", "stored 1", 1},
      {"ticket_link", R"({"projectId":"P","ref":"#1","targetRef":"#2","kind":"relatesTo","expectedVersion":3})", "stored 1", 1},
      {"ticket_unlink", R"({"projectId":"P","ref":"#1","targetRef":"#2","expectedVersion":4})", "stored 1", 2},
      {"ticket_unlink", R"({"projectId":"P","ref":"#1","targetRef":"#2","kind":null,"expectedVersion":5})", "stored 1", 0},
      {"ticket_assign_sprint", fmt::format(R"({{"projectId":"P","ref":"#1","sprintId":"{}","expectedVersion":6}})", kUnknown),
       R"(404 {"code":"NOT_FOUND","message":"not found: sprint"})", 0},
      {"ticket_assign_sprint", R"({"projectId":"P","ref":"#1","sprintId":"x","expectedVersion":6})",
       "400 {\"code\":\"INVALID\",\"message\":\"invalid sprint id: ...", 0},
      {"ticket_assign_sprint", fmt::format(R"({{"projectId":"P","ref":"#1","sprintId":"{}","expectedVersion":6}})", sid), "stored 1", 2},
      {"ticket_assign_sprint", fmt::format(R"({{"projectId":"P","ref":"#1","sprintId":"{}","expectedVersion":7}})", sid), "stored 1", 0},
      {"ticket_assign_sprint", fmt::format(R"({{"projectId":"P","ref":"#2","sprintId":"{}","expectedVersion":1}})", sid), "stored 2", 2},
      {"ticket_unassign_sprint", R"({"projectId":"P","ref":"#1","expectedVersion":7})",
       R"(409 {"code":"CONFLICT","message":"invalid input: issue version conflict: expected 7, actual 8"})", 0},
  };
  for (const auto& c : cases) {
    const std::string got = ask(c.command, c.request);
    if (c.answer.starts_with("stored "))
      EXPECT_EQ(got, stored(std::stoul(c.answer.substr(7)))) << c.command << " " << c.request;
    else if (c.answer.ends_with("..."))
      EXPECT_TRUE(got.starts_with(c.answer.substr(0, c.answer.size() - 3))) << got;
    else
      EXPECT_EQ(got, c.answer) << c.command << " " << c.request;
    EXPECT_EQ(take_events().size(), c.events) << c.command << " " << c.request;
  }
  EXPECT_NE(stored(1).find(fmt::format(R"("assignedAgentIds":["{}"])", kAgent)), std::string::npos);
  EXPECT_NE(stored(1).find(R"("links":[])"), std::string::npos);
  EXPECT_NE(stored(1).find(fmt::format(R"("sprintId":"{}")", sid)), std::string::npos);

  // The renamed sprint answers the count the list gives, not 0.
  const std::string renamed =
      ask("sprint_rename", fmt::format(R"({{"projectId":"P","sprintId":"{}","name":"S2","expectedVersion":1}})", sid));
  EXPECT_EQ(renamed, fmt::format(R"(200 {{"id":"{}","name":"S2","order":1,"status":"planned","ticketCount":2,"version":2}})", sid));
  EXPECT_EQ(ask("sprint_list", R"({"projectId":"P"})"), fmt::format(R"(200 {{"items":[{}]}})", renamed.substr(4)));
  EXPECT_EQ(ask("sprint_rename", fmt::format(R"({{"projectId":"P","sprintId":"{}","name":"S2","expectedVersion":1}})", sid)),
            R"(409 {"code":"CONFLICT","message":"invalid input: sprint version conflict: expected 1, actual 2"})");
  EXPECT_EQ(ask("sprint_rename", fmt::format(R"({{"projectId":"P","sprintId":"{}","name":"S","expectedVersion":0}})", kUnknown)),
            R"(400 {"code":"INVALID","message":"sprint version must be greater than zero"})");
  take_events();

  // Deleting the sprint frees both tickets, each with its pair of events.
  EXPECT_EQ(ask("sprint_delete", fmt::format(R"({{"projectId":"P","sprintId":"{}"}})", sid)), "200 null");
  const auto freed = take_events();
  ASSERT_EQ(freed.size(), 5u);
  EXPECT_NE(freed[0].find("issueUpdated"), std::string::npos);
  EXPECT_NE(freed[1].find("issueSprintChanged"), std::string::npos);
  EXPECT_NE(freed[4].find("sprintDeleted"), std::string::npos);
  EXPECT_NE(stored(2).find(R"("sprintId":null)"), std::string::npos);
  EXPECT_EQ(ask("sprint_delete", fmt::format(R"({{"projectId":"P","sprintId":"{}"}})", sid)),
            R"(404 {"code":"NOT_FOUND","message":"not found: sprint"})");
}

TEST_F(Tickets, SprintsCreateAndReorder) {
  EXPECT_EQ(ask("sprint_list", R"({"projectId":"P"})"), R"(200 {"items":[]})");
  EXPECT_EQ(ask("sprint_reorder", R"({"projectId":"P","orderedIds":[]})"), R"(200 {"items":[]})");
  EXPECT_EQ(ask("sprint_create", R"({"projectId":"P","name":"x","status":"Active"})"),
            R"(400 {"code":"INVALID","message":"invalid sprint status: Active"})");
  EXPECT_EQ(ask("sprint_list", R"({"request":{}})"), R"(400 {"code":"INVALID","message":"invalid project id: "})");
  std::vector<std::string> ids;
  for (std::string_view name : {"a", "b", "c"}) {
    const std::string made = ask("sprint_create", fmt::format(R"({{"projectId":"P","name":"{}","status":null}})", name));
    ASSERT_TRUE(made.starts_with("200 ")) << made;
    EXPECT_NE(made.find(R"("status":"planned","ticketCount":0,"version":1})"), std::string::npos) << made;
    ids.push_back(made.substr(made.find(R"("id":")") + 6, 36));
  }
  take_events();
  const std::string mixed = ask("sprint_reorder", fmt::format(R"({{"projectId":"P","orderedIds":["{}","x"]}})", ids[0]));
  EXPECT_TRUE(mixed.starts_with(R"(400 {"code":"INVALID","message":"invalid sprint id: )")) << mixed;
  EXPECT_EQ(ask("sprint_reorder", fmt::format(R"({{"projectId":"P","orderedIds":["{}","{}"]}})", ids[0], ids[1])),
            R"(400 {"code":"INVALID","message":"invalid input: ordered sprint ids must contain every sprint exactly once"})");
  const std::string reordered =
      ask("sprint_reorder", fmt::format(R"({{"projectId":"P","orderedIds":["{}","{}","{}"]}})", ids[2], ids[0], ids[1]));
  EXPECT_EQ(reordered, ask("sprint_list", R"({"projectId":"P"})"));
  EXPECT_LT(reordered.find(ids[2]), reordered.find(ids[0]));
  EXPECT_EQ(take_events().size(), 3u);
}

TEST_F(Tickets, ListFiltersSortsAndWalksPages) {
  for (int i = 1; i <= 250; ++i) {
    const std::string status = i % 5 == 0 ? "QA" : "open";
    ASSERT_TRUE(ask("ticket_create", fmt::format(R"({{"projectId":"P","title":"Task {}","status":"{}"}})", i, status))
                    .starts_with("200 "));
  }
  take_events();
  const auto page = [&](std::string extra) { return ask("ticket_list", fmt::format(R"({{"projectId":"P"{}}})", extra)); };
  const auto items = [](const std::string& answer) {
    std::size_t n = 0;
    for (std::size_t at = answer.find(R"("ref":)"); at != std::string::npos; at = answer.find(R"("ref":)", at + 1)) ++n;
    return n;
  };
  const auto cursor = [](const std::string& answer) -> std::string {
    const auto at = answer.find(R"("nextCursor":")");
    if (at == std::string::npos) return "";
    return answer.substr(at + 14, answer.find('"', at + 14) - at - 14);
  };
  // The walk without a limit: 100, 100, 50, each ticket once.
  std::vector<std::size_t> sizes;
  std::string next;
  for (int round = 0; round < 4; ++round) {
    const std::string answer = page(next.empty() ? "" : fmt::format(R"(,"cursor":"{}")", next));
    ASSERT_TRUE(answer.starts_with("200 ")) << answer;
    sizes.push_back(items(answer));
    next = cursor(answer);
    if (next.empty()) break;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

  struct Limit {
    std::string limit;
    std::size_t items;
  };
  for (const Limit& l : std::vector<Limit>{{"0", 1}, {"10000", 250}, {"7", 7}, {"null", 100}})
    EXPECT_EQ(items(page(fmt::format(R"(,"limit":{})", l.limit))), std::min<std::size_t>(l.items, 500)) << l.limit;
  EXPECT_EQ(page(R"(,"limit":2.5)"),
            R"(400 {"code":"INVALID","message":"invalid command args: invalid type: floating point `2.5`, expected usize"})");
  EXPECT_EQ(page(R"(,"limit":"10")"),
            R"(400 {"code":"INVALID","message":"invalid command args: invalid type: string \"10\", expected usize"})");

  EXPECT_EQ(items(page(R"(,"statuses":["QA","QA"],"limit":500)")), 50u);
  EXPECT_EQ(page(R"(,"statuses":["Open"])"), R"(400 {"code":"INVALID","message":"invalid ticket status: Open"})");
  EXPECT_EQ(items(page(R"(,"text":" #7 ")")), 1u);
  const std::string sorted = page(R"(,"sort":{"field":"title","direction":"desc"},"limit":2)");
  EXPECT_NE(sorted.find(R"("title":"Task 99")"), std::string::npos) << sorted;
  const std::string with_sort = cursor(sorted);
  struct Refusal {
    std::string extra, message;
  };
  const std::vector<Refusal> refusals{
      {fmt::format(R"(,"cursor":"{}")", with_sort), "Invalid cursor: sort mismatch"},
      {fmt::format(R"(,"cursor":"{}","sort":{{"field":"title","direction":"asc"}})", with_sort),
       "Invalid cursor: sort mismatch"},
      {R"(,"cursor":"v1")", "Invalid cursor: unknown version"},
      {R"(,"cursor":"")", "Invalid cursor: unknown version"},
      {R"(,"cursor":"v2.e30")", "Invalid cursor: unknown version"},
      {fmt::format(R"(,"cursor":"v1.{}")", base64_encode(R"({"v":2,"sort":null,"anchor":{"number":1,"sortKey":{"kind":"number","value":1}}})",
                                                                Base64Alphabet::UrlSafe, Base64Padding::None)),
       "Invalid cursor: unknown version"},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(page(r.extra), fmt::format(R"(400 {{"code":"INVALID","message":"{}"}})", r.message)) << r.extra;
  const std::string padded = page(R"(,"cursor":"v1.e30=")");
  EXPECT_TRUE(padded.starts_with(R"(400 {"code":"INVALID","message":"Invalid cursor: )")) << padded;
}

}  // namespace
}  // namespace tickets_test
}  // namespace kavo::web_server::testing
