// The dispatcher in process over a real core: the body as text (both
// forms, the nesting limit, the reader's refusals), the exact lookup of
// the 97 names against a copy of their table, and the answers' shape.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "web-server/invoke/table.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace dispatch_test {
namespace {

struct Row {
  std::string name, arguments;
  bool project = false;
};

std::vector<Row> documented() {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "testdata/commands.md");
  std::vector<Row> rows;
  std::string line;
  const std::regex row(R"(^\| `(\w+)` \| ([^|]+) \| (yes|no) \|)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) {
      std::string args = m[2];
      while (!args.empty() && args.back() == ' ') args.pop_back();
      rows.push_back({m[1], args, m[3] == "yes"});
    }
  }
  return rows;
}

ArgForm form_of(const std::string& arguments, std::string& record) {
  std::smatch m;
  if (arguments == "none") return ArgForm::None;
  if (std::regex_match(arguments, m, std::regex(R"(optional `(\w+RequestDto)`)"))) {
    record = m[1];
    return ArgForm::OptionalRecord;
  }
  if (std::regex_match(arguments, m, std::regex(R"(`(\w+RequestDto)`)"))) {
    record = m[1];
    return ArgForm::Record;
  }
  if (arguments.find("direct") != std::string::npos) return ArgForm::Direct;
  return ArgForm::Named;
}

// The table assembles the remote door's own entries, then the defined
// ones; the file lists them by subsystem, so they are matched by name.
TEST(CommandTable, MatchesTheDocumentedTable) {
  const auto rows = documented();
  ASSERT_EQ(rows.size(), 97u);
  const auto table = command_table();
  ASSERT_EQ(table.size(), rows.size());
  std::set<std::string_view> seen;
  std::size_t built = 0;
  for (const Row& row : rows) {
    const CommandEntry* e = find_command(row.name);
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_TRUE(seen.insert(e->name).second) << row.name;
    std::string record;
    EXPECT_EQ(e->name, row.name);
    EXPECT_EQ(e->form, form_of(row.arguments, record)) << e->name;
    EXPECT_EQ(e->record, record) << e->name;
    built += e->built() ? 1 : 0;
    std::string upper(e->name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(find_command(upper), nullptr);
  }
  for (const CommandEntry& e : table) EXPECT_EQ(find_command(e.name), &e) << e.name;
  // Every name of the table has its handler.
  EXPECT_EQ(built, 97u);
  for (std::string_view absent : {"create_project", "list_layouts", "close_project", "", "health ",
                                  " health", "open_ticket_chat", "list_model_servers"})
    EXPECT_EQ(find_command(absent), nullptr) << absent;
}

struct Dispatch : InvokeTest {};

std::string nested_args(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(Dispatch, BodiesAndNames) {
  const std::string note_null = R"("note":null,"timeMillis":)";
  struct Case {
    std::string body;
    std::string answer;  // whole, or a prefix ending in "..."
  };
  const std::vector<Case> cases{
      {R"(["health"])", "200 {\"alive\":true,\"correlationId\":..."},
      {R"(["health",{}])", "200 {\"alive\":true,\"correlationId\":..."},
      {R"({"command":"health","args":{"note":"n"},"extra":[1,2]})", "200 {\"alive\":true,..."},
      {"{\"command\":\"he\\u0061lth\"} \t\r\n", "200 {\"alive\":true,..."},
      {"[]",
       R"(400 {"code":"INVALID","message":"invalid invoke request: invalid length 0, expected struct InvokeRequest with 2 elements at line 1 column 1"})"},
      {R"(["health",{},1])", "400 {\"code\":\"INVALID\",\"message\":\"invalid invoke request: ..."},
      {R"({"args":{}})",
       R"(400 {"code":"INVALID","message":"invalid invoke request: missing field `command` at line 1 column 11"})"},
      {R"({"command":"health","command":"health"})",
       R"(400 {"code":"INVALID","message":"invalid invoke request: duplicate field `command` at line 1 column 29"})"},
      {R"({"command":"health","args":1,"args":2})",
       R"(400 {"code":"INVALID","message":"invalid invoke request: duplicate field `args` at line 1 column 35"})"},
      {"5",
       R"(400 {"code":"INVALID","message":"invalid invoke request: invalid type: integer `5`, expected struct InvokeRequest at line 1 column 1"})"},
      {R"({"command":1})",
       R"(400 {"code":"INVALID","message":"invalid invoke request: invalid type: integer `1`, expected a string at line 1 column 12"})"},
      {"", "400 {\"code\":\"INVALID\",\"message\":\"invalid invoke request: ..."},
      {"not json", "400 {\"code\":\"INVALID\",\"message\":\"invalid invoke request: ..."},
      {R"({"command":"health"} x)", "400 {\"code\":\"INVALID\",\"message\":\"invalid invoke request: ..."},
      {R"({"command":"Health"})", R"(400 {"code":"UNKNOWN_COMMAND","message":"unknown command: Health"})"},
      {R"({"command":" health"})", R"(400 {"code":"UNKNOWN_COMMAND","message":"unknown command:  health"})"},
      {R"({"command":"health "})", R"(400 {"code":"UNKNOWN_COMMAND","message":"unknown command: health "})"},
      {R"({"command":""})", R"(400 {"code":"UNKNOWN_COMMAND","message":"unknown command: "})"},
      {R"({"command":"create_project","args":{}})",
       R"(400 {"code":"UNKNOWN_COMMAND","message":"unknown command: create_project"})"},
      {R"({"command":"list_layouts"})", R"(400 {"code":"UNKNOWN_COMMAND","message":"unknown command: list_layouts"})"},
      {R"({"command":"list_projects","args":5})", "200 []"},
      {R"({"command":"git_log"})", R"(400 {"code":"INVALID","message":"args must be an object"})"},
      {R"({"command":"open_project"})",
       R"(400 {"code":"INVALID","message":"open_project requires args.projectId"})"},
      {R"({"command":"health","args":"x"})", R"(400 {"code":"INVALID","message":"args must be an object"})"},
      {R"({"command":"health","args":{"note":5}})",
       R"(400 {"code":"INVALID","message":"invalid command args: invalid type: integer `5`, expected a string"})"},
      {R"({"command":"list_projects","args":)" + nested_args(126) + "}", "200 []"},
      {R"({"command":"list_projects","args":)" + nested_args(127) + "}",
       "400 {\"code\":\"INVALID\",\"message\":\"invalid invoke request: recursion limit exceeded at ..."},
  };
  for (const auto& c : cases) {
    const std::string got = post(c.body);
    if (c.answer.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.answer.substr(0, c.answer.size() - 3))) << c.body << "\n" << got;
    } else {
      EXPECT_EQ(got, c.answer) << c.body;
    }
  }
  EXPECT_TRUE(take_events().empty()) << "health publishes nothing";
}

// The documented "project resolved" column, by behaviour: a command that
// resolves the project its loose arguments name refuses an unregistered
// one; the others never answer that the project is unknown.
TEST_F(Dispatch, CommandsThatResolveTheirProjectRefuseAnUnknownOne) {
  const std::string args =
      R"({"projectId":"99999999-9999-4999-8999-999999999999",)"
      R"("agentId":"44444444-4444-4444-8444-444444444444","slug":"s","scope":"global",)"
      R"("skillId":"x","limit":1})";
  std::size_t resolving = 0;
  for (const Row& row : documented()) {
    if (row.arguments.find("`projectId`") == std::string::npos) continue;
    const std::string got = run(row.name, args);
    const bool unknown = got.starts_with(R"(404 {"code":"NOT_FOUND")");
    EXPECT_EQ(unknown, row.project) << row.name << ": " << got;
    resolving += row.project ? 1 : 0;
  }
  EXPECT_GT(resolving, 20u);
}

TEST_F(Dispatch, HealthEchoesItsNoteAndCarriesNewIds) {
  for (std::string_view args : {"null", "{}", R"({"request":{}})", R"({"request":null})"})
    EXPECT_NE(run("health", args).find(R"("note":null)"), std::string::npos) << args;
  for (std::string_view args : {R"({"note":"hi"})", R"({"request":{"note":"hi"}})"})
    EXPECT_NE(run("health", args).find(R"("note":"hi")"), std::string::npos) << args;
  const auto id = [](const std::string& answer) {
    const auto at = answer.find("correlationId\":\"") + 16;
    return answer.substr(at, 36);
  };
  EXPECT_NE(id(run("health")), id(run("health")));
  const HttpResponse r = invoke(R"(["health"])", *state, std::string("http://127.0.0.1:1"));
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(*r.headers.get("access-control-allow-origin"), "http://127.0.0.1:1");
  EXPECT_TRUE(r.body.starts_with(R"({"alive":true,"correlationId":")")) << r.body;
  EXPECT_NE(r.body.find(R"(,"version":"0.3.0"})"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace dispatch_test
}  // namespace kavo::web_server::testing
