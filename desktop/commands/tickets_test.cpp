// The ticket and sprint commands through the router over a real core in a
// temporary data folder: answers compared whole with the tickets as the
// store then holds them, the order in which refusals come, and the events
// the changes publish.
#include "backend/core/modules/tickets.hpp"

#include <gtest/gtest.h>

#include "application/issues/usecases.hpp"
#include "application/ticket_assistant.hpp"
#include "backend/dto/tickets.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::tickets_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kAgent = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct Case {
  std::string command;
  std::string request;  // the `request` argument, with "P" for the project id
  std::string answer;   // or a function of the store, below
};

struct TicketCommands : CommandTest {
  TicketCommands() : project(add_project("proj", std::string(kP))) {}

  std::string ask(std::string_view command, std::string request) {
    for (std::size_t at = request.find("\"P\""); at != std::string::npos;
         at = request.find("\"P\"", at))
      request.replace(at, 3, fmt::format("\"{}\"", kP));
    return call(command, fmt::format(R"({{"request":{}}})", request));
  }

  // The ticket as the store holds it now, as the commands answer it.
  std::string stored(std::uint64_t number, std::optional<std::string> carnet = std::nullopt) {
    auto issue = core->tickets->read_issue->execute({project, domain::IssueRef(number)});
    EXPECT_TRUE(issue) << number;
    if (!issue) return "no ticket";
    return "ok " +
           json::write_compact(backend::dto::TicketDto::from_issue(*issue, std::move(carnet)));
  }

  std::uint64_t version_of(std::uint64_t number) {
    auto issue = core->tickets->read_issue->execute({project, domain::IssueRef(number)});
    return issue ? issue->version : 0;
  }

  // The answer, then the ticket as stored after it.
  void expect_stored(const std::string& answer, std::uint64_t number,
                     std::optional<std::string> carnet = std::nullopt) {
    EXPECT_EQ(answer, stored(number, std::move(carnet)));
  }

  // The events' types, in order.
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const std::string& e : take_events()) {
      auto tree = json::parse(e);
      const json::Value* type = tree ? tree->find("type") : nullptr;
      out.emplace_back(type ? type->as_string() : std::string_view(e));
    }
    return out;
  }

  domain::Project project;
};

TEST_F(TicketCommands, ChangesAndReads) {
  expect_stored(ask("ticket_create", R"({"projectId":"P","title":"First"})"), 1);
  expect_stored(ask("ticket_create",
                R"({"projectId":"P","title":"Second","priority":"high","status":"inProgress",)"
                R"("links":[{"targetRef":"#1","kind":"blocks"}]})"), 2);
  const std::string first = stored(1);
  ASSERT_NE(first, "no ticket");
  EXPECT_NE(first.find(R"("description":"")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("priority":"medium")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("status":"open")"), std::string::npos) << first;
  EXPECT_EQ(event_types(), (std::vector<std::string>{"issueCreated", "issueCreated"}));

  expect_stored(ask("ticket_read", R"({"projectId":"P","ref":"#1"})"), 1);
  expect_stored(ask("ticket_read", R"({"projectId":"P","ref":"#1","includeCarnet":false})"), 1);
  expect_stored(ask("ticket_read", R"({"projectId":"P","ref":"#1","includeCarnet":true})"), 1, "");
  expect_stored(ask("ticket_update", R"({"projectId":"P","ref":"#1","title":"One","expectedVersion":1})"), 1);
  EXPECT_NE(stored(1).find(R"("title":"One")"), std::string::npos);
  expect_stored(ask("ticket_update_carnet",
                R"({"projectId":"P","ref":"#1","carnet":"# notes\n","expectedVersion":2})"), 1);
  EXPECT_EQ(stored(1).find("carnet"), std::string::npos);
  EXPECT_EQ(ask("ticket_read_carnet", R"({"projectId":"P","ref":"#1","includeCarnet":false})"),
            fmt::format(R"(ok {{"ref":"#1","carnet":"# notes\n","version":{}}})", version_of(1)));
  ASSERT_TRUE(core->ports->agent_contexts->save_manifest(
      project, *domain::AgentManifest::create(1, {manifest_entry(kAgent, "scout", kAgent)})));
  expect_stored(ask("ticket_assign", fmt::format(R"({{"projectId":"P","ref":"#2","agentId":"{}",)"
                                                 R"("assigned":true,"expectedVersion":1}})",
                                                 kAgent)),
                2);
  EXPECT_NE(stored(2).find(kAgent), std::string::npos);
  expect_stored(ask("ticket_unlink",
                    R"({"projectId":"P","ref":"#2","targetRef":"#1","expectedVersion":2})"),
                2);
  EXPECT_EQ(stored(2).find("blocks"), std::string::npos) << "the link is gone";
  expect_stored(ask("ticket_link", R"({"projectId":"P","ref":"#2","targetRef":"#1","kind":"relatesTo",)"
                               R"("expectedVersion":3})"), 2);
  EXPECT_EQ(ask("ticket_delete", R"({"projectId":"P","ref":"#2"})"), "ok null");
  EXPECT_EQ(event_types(), (std::vector<std::string>{"issueUpdated", "issueCarnetUpdated",
                                                     "issueAgentAssigned", "issueUnlinked",
                                                     "issueLinked", "issueDeleted"}));
}

// Which refusal comes first, each with its text; none writes or publishes.
TEST_F(TicketCommands, RefusalsInTheirOrder) {
  expect_stored(ask("ticket_create", R"({"projectId":"P","title":"First"})"), 1);
  (void)take_events();
  const std::string before = stored(1);
  const std::vector<Case> cases{
      {"ticket_read", R"({"ref":"#1"})", err("INVALID", "invalid project id: ")},
      {"open_ticket_chat", R"({"issueRef":"#1","profileId":"x"})",
       R"(err "invalid args `request` for command `open_ticket_chat`: missing field `projectId`")"},
      {"ticket_read", R"({"projectId":"nope","ref":"1"})", err("INVALID", "invalid project id: nope")},
      {"ticket_read", fmt::format(R"({{"projectId":"{}","ref":"#1"}})", kUnknown),
       err("NOT_FOUND", "not found: store item")},
      {"ticket_read", R"({"projectId":"P","ref":"1"})", err("INVALID", "invalid issue reference: 1")},
      {"ticket_read", R"({"projectId":"P","ref":"#"})", err("INVALID", "invalid issue reference: #")},
      {"ticket_read", R"({"projectId":"P","ref":"#1a"})",
       err("INVALID", "invalid issue reference: #1a")},
      {"ticket_read", R"({"projectId":"P","ref":"#0"})",
       err("INVALID", "issue number must be greater than zero")},
      {"ticket_read", R"({"projectId":"P","ref":"#7"})", err("NOT_FOUND", "not found: issue")},
      {"ticket_update", R"({"projectId":"P","ref":"#7","expectedVersion":0})",
       err("INVALID", "issue version must be greater than zero")},
      {"ticket_update", R"({"projectId":"P","ref":"#1","title":"x","expectedVersion":2})",
       err("INVALID", "invalid input: issue version conflict: expected 2, actual 1")},
      {"ticket_assign", R"({"projectId":"P","ref":"1","agentId":"bob","assigned":true,"expectedVersion":1})",
       err("INVALID", "invalid agent id: invalid character: found `o` at 1")},
      {"ticket_link", R"({"projectId":"P","ref":"#1","targetRef":"#1","expectedVersion":1})",
       R"(err "invalid args `request` for command `ticket_link`: missing field `kind`")"},
      {"ticket_link",
       R"({"projectId":"P","ref":"#1","targetRef":"#9","kind":"blocks","expectedVersion":1})",
       err("NOT_FOUND", "not found: issue")},
      {"ticket_link",
       R"({"projectId":"P","ref":"#1","targetRef":"#9","kind":"above","expectedVersion":1})",
       err("INVALID", "invalid ticket link kind: above")},
      {"ticket_create", R"({"projectId":"P","title":"x","priority":"urgent"})",
       err("INVALID", "invalid ticket priority: urgent")},
      {"ticket_assign_sprint",
       R"({"projectId":"P","ref":"#1","sprintId":"s1","expectedVersion":1})",
       err("INVALID", "invalid sprint id: invalid character: found `s` at 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.request);
    EXPECT_EQ(ask(c.command, c.request), c.answer);
  }
  EXPECT_EQ(stored(1), before);
  EXPECT_EQ(event_types(), std::vector<std::string>{});
}

// Pages: the size bounds, the last page without a cursor, and a cursor
// that belongs to another sort.
TEST_F(TicketCommands, ListPages) {
  for (const char* title : {"b", "a", "c"})
    ASSERT_TRUE(ask("ticket_create", fmt::format(R"({{"projectId":"P","title":"{}"}})", title))
                    .starts_with("ok "));
  const auto page = [&](std::string request) {
    const std::string answer = ask("ticket_list", std::move(request));
    auto tree = json::parse(std::string_view(answer).substr(3));
    std::vector<std::string> refs;
    std::optional<std::string> cursor;
    if (!answer.starts_with("ok ") || !tree) return std::pair{std::vector<std::string>{answer}, cursor};
    for (const auto& item : tree->find("items")->as_array())
      refs.emplace_back(item.find("title")->as_string());
    if (const json::Value* next = tree->find("nextCursor")) cursor = next->as_string();
    return std::pair{refs, cursor};
  };
  using Refs = std::vector<std::string>;
  EXPECT_EQ(page(R"({"projectId":"P"})").first, (Refs{"b", "a", "c"}));
  EXPECT_FALSE(page(R"({"projectId":"P"})").second);
  EXPECT_EQ(page(R"({"projectId":"P","limit":1000})").first, (Refs{"b", "a", "c"}));
  EXPECT_FALSE(page(R"({"projectId":"P","limit":3})").second) << "exactly one page left";

  const std::string by_title = R"("sort":{"field":"title","direction":"asc"})";
  const auto [one, next] = page(fmt::format(R"({{"projectId":"P","limit":0,{}}})", by_title));
  EXPECT_EQ(one, (Refs{"a"}));
  ASSERT_TRUE(next);
  const auto [rest, end] =
      page(fmt::format(R"({{"projectId":"P","limit":2,"cursor":"{}",{}}})", *next, by_title));
  EXPECT_EQ(rest, (Refs{"b", "c"}));
  EXPECT_FALSE(end);
  EXPECT_EQ(ask("ticket_list", fmt::format(R"({{"projectId":"P","cursor":"{}"}})", *next)),
            err("INVALID", "Invalid cursor: sort mismatch"));
  EXPECT_EQ(ask("ticket_list", R"({"projectId":"P","sort":{"field":"size","direction":"asc"}})")
                .substr(0, 62),
            R"(err "invalid args `request` for command `ticket_list`: unknown)");
}

TEST_F(TicketCommands, Sprints) {
  const std::string made = ask("sprint_create", R"({"projectId":"P","name":"One"})");
  ASSERT_TRUE(made.starts_with(R"(ok {"id":")")) << made;
  EXPECT_NE(made.find(R"("status":"planned","ticketCount":0,"version":1})"), std::string::npos)
      << made;
  const std::string id(json::parse(made.substr(3))->find("id")->as_string());
  ASSERT_TRUE(ask("sprint_create", R"({"projectId":"P","name":"Two","status":"active"})")
                  .starts_with("ok "));
  ASSERT_TRUE(ask("ticket_create", R"({"projectId":"P","title":"t"})").starts_with("ok "));
  expect_stored(ask("ticket_assign_sprint",
                fmt::format(R"({{"projectId":"P","ref":"#1","sprintId":"{}","expectedVersion":1}})",
                            id)), 1);
  (void)take_events();

  // The renamed sprint answers the tickets it holds.
  const std::string renamed = ask(
      "sprint_rename",
      fmt::format(R"({{"projectId":"P","sprintId":"{}","name":"Uno","expectedVersion":1}})", id));
  EXPECT_NE(renamed.find(R"("name":"Uno","status":"planned","ticketCount":1,"version":2})"),
            std::string::npos)
      << renamed;
  const std::string listed = ask("sprint_list", R"({"projectId":"P"})");
  EXPECT_NE(listed.find(renamed.substr(3)), std::string::npos) << listed;

  const std::string files = infrastructure::testing::slurp(project.root.text() + "/.kavoi/sprints/index.json");
  const std::vector<Case> refused{
      {"sprint_reorder", fmt::format(R"({{"projectId":"P","orderedIds":["{}","later"]}})", id),
       err("INVALID", "invalid sprint id: invalid character: found `l` at 0")},
      {"sprint_reorder", R"({"projectId":"P","orderedIds":[]})",
       err("INVALID",
           "invalid input: ordered sprint ids must contain every sprint exactly once")},
      {"sprint_rename",
       fmt::format(R"({{"projectId":"P","sprintId":"{}","name":"x","expectedVersion":0}})", id),
       err("INVALID", "sprint version must be greater than zero")},
      {"sprint_create", R"({"projectId":"P","name":"x","status":"Active"})",
       err("INVALID", "invalid sprint status: Active")},
      {"sprint_delete", fmt::format(R"({{"projectId":"P","sprintId":"{}"}})", kUnknown),
       err("NOT_FOUND", "not found: sprint")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.command + " " + c.request);
    EXPECT_EQ(ask(c.command, c.request), c.answer);
  }
  EXPECT_EQ(infrastructure::testing::slurp(project.root.text() + "/.kavoi/sprints/index.json"),
            files);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"sprintRenamed"}));

  EXPECT_EQ(ask("sprint_delete", fmt::format(R"({{"projectId":"P","sprintId":"{}"}})", id)),
            "ok null");
  const std::string left = ask("sprint_list", R"({"projectId":"P"})");
  EXPECT_EQ(left.find("Uno"), std::string::npos) << left;
  EXPECT_NE(left.find("Two"), std::string::npos) << left;
}

// The ticket chat over a fake assistant program: the session it opens is
// the core's, and closing the chat ends it.
TEST_F(TicketCommands, TicketChat) {
  expect_stored(ask("ticket_create", R"({"projectId":"P","title":"First"})"), 1);
  domain::AgentProfile profile;
  profile.id = id_of<domain::ProfileId>("33333333-3333-4333-8333-333333333333");
  profile.name = "assistant";
  profile.command = std::string(KAVO_TESTDATA_DIR) + "/../../backend/testdata/assistant_cli.js";
  profile.context_injection = domain::ContextInjection(domain::ContextInjection::Stdin{});
  profile.structured_adapter = domain::StructuredAdapter::Claude;
  ASSERT_TRUE(core->ports->profile_store->save(profile));

  const std::string open = fmt::format(
      R"({{"projectId":"P","issueRef":"#1","profileId":"{}"}})", profile.id.to_string());
  const std::string opened = ask("open_ticket_chat", open);
  ASSERT_TRUE(opened.starts_with("ok ")) << opened;
  const auto chat = json::read<backend::dto::TicketChatDto>(opened.substr(3));
  ASSERT_TRUE(chat) << opened;
  EXPECT_EQ(chat->issue_ref, "#1");
  EXPECT_EQ(chat->requester, domain::ticket_assistant_requester(project.id, domain::IssueRef(1)));
  const auto session = id_of<domain::SessionId>(chat->session_id);
  EXPECT_NE(core->ports->structured_sessions->session(session), nullptr);

  // A view closing the session it opened, which a later open replaced,
  // leaves the later one running.
  EXPECT_EQ(ask("close_ticket_chat",
                R"({"projectId":"P","issueRef":"#1","sessionId":"44444444-4444-4444-8444-444444444444"})"),
            err("NOT_FOUND", "not found: ticket assistant #1"));
  EXPECT_NE(core->ports->structured_sessions->session(session), nullptr);
  EXPECT_EQ(ask("close_ticket_chat", R"({"projectId":"P","issueRef":"#1"})"), "ok null");
  EXPECT_EQ(core->ports->structured_sessions->session(session), nullptr);
  EXPECT_EQ(ask("open_ticket_chat", R"({"projectId":"P","issueRef":"#1","profileId":"x"})"),
            err("INVALID", "invalid profile id: invalid character: found `x` at 0"));
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::tickets_test
