// Profile resolution, the working folder of background commands and the
// rows of the work-state listing, each as one table.
#include <gtest/gtest.h>

#include "application/orchestrator/actions.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "json/writer.hpp"

namespace kavo::application {
namespace {

domain::AgentProfile profile(std::string name, std::string command, const char* id) {
  domain::AgentProfile p;
  p.id = domain::ProfileId::from_uuid(*Uuid::parse(id));
  p.name = std::move(name);
  p.command = std::move(command);
  return p;
}

TEST(ResolveProfile, CommandThenNameThenExactIdWithinEachProfileInStoreOrder) {
  testing::FakeProfileStore store;
  store.put({
      profile("Claude Code", "claude", "aaaaaaaa-0000-4000-8000-000000000001"),
      profile("Codex", "codex-cli", "aaaaaaaa-0000-4000-8000-000000000002"),
      // Its command normalises like the next one's name: it comes first.
      profile("Shadow", "reviewer", "aaaaaaaa-0000-4000-8000-000000000003"),
      profile("reviewer", "other", "aaaaaaaa-0000-4000-8000-000000000004"),
      profile("\xc3\x89"
              "crivain",
              "writer", "aaaaaaaa-0000-4000-8000-0000000000ab"),
  });
  struct Case {
    std::string reference;
    std::string expected;  // the id's last digits, or the error text
  };
  const std::vector<Case> cases = {
      {"claude", "001"},
      {"Claude Code", "001"},
      {"claude-code", "001"},
      {"CLAUDE_CODE", "001"},
      {"codex cli", "002"},
      {"Codex", "002"},
      {"Re-viewer", "003"},
      {"aaaaaaaa-0000-4000-8000-000000000004", "004"},
      {"AAAAAAAA-0000-4000-8000-000000000004",
       "not found: profile matching "
       "'AAAAAAAA-0000-4000-8000-000000000004'"},
      {"aaaaaaaa-0000-4000-8000-0000000000AB",
       "not found: profile matching "
       "'aaaaaaaa-0000-4000-8000-0000000000AB'"},
      {"crivain", "0ab"},
      {"\xc3\xa9"
       "crivain",
       "0ab"},
      {"gemini", "not found: profile matching 'gemini'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    auto id = resolve_profile(store, c.reference);
    if (id) {
      EXPECT_EQ(id->to_string().substr(33), c.expected);
    } else {
      EXPECT_EQ(id.error().message(), c.expected);
    }
  }
  store.fail_list = domain::StoreError::Io{"disk gone"};
  store.repeat_failures = true;
  EXPECT_EQ(resolve_profile(store, "claude").error().code(), "STORE");
}

TEST(ResolveBackgroundCwd, StaysUnderTheRootWithoutParentSteps) {
  struct Case {
    std::string root;
    std::optional<std::string> cwd;
    std::string expected;  // the folder, or the error text
  };
  const std::string dots = "invalid input: background task cwd must not contain `..`";
  const std::string outside = "invalid input: background task cwd must stay under the project root";
  const std::vector<Case> cases = {
      {"/p", std::nullopt, "/p"},
      {"/p", "", "/p"},
      {"/p", "  \t ", "/p"},
      {"/p/", std::nullopt, "/p"},
      {"/p", "./sub/", "/p/sub"},
      {"/p", " sub/./deep ", "/p/sub/deep"},
      {"/p/", "sub", "/p/sub"},
      {"/p", "/p/build", "/p/build"},
      {"/p", "/p", "/p"},
      {"/p", "sub/../x", dots},
      {"/p", "/p/../p/x", dots},
      {"/p", "..", dots},
      {"/p", "/q/x", outside},
      {"/p", "/pp", outside},
      {"/p", "/", outside},
      {"/", "/anything", "/anything"},
      {"/p", "caf\xff", "invalid input: background task cwd is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " + " + c.cwd.value_or("<none>"));
    auto dir = resolve_background_cwd(c.root, c.cwd);
    if (dir) {
      EXPECT_EQ(dir->text(), c.expected);
    } else {
      EXPECT_EQ(dir.error().message(), c.expected);
    }
  }
}

TEST(WorkstateRow, NamesTheAgentAndWritesOptionalIdsOnlyWhenPresent) {
  const auto agent =
      domain::AgentId::from_uuid(*Uuid::parse("11111111-1111-4111-8111-111111111111"));
  const auto ticket =
      domain::TicketId::from_uuid(*Uuid::parse("22222222-2222-4222-8222-222222222222"));
  const std::map<domain::AgentId, std::string> names = {{agent, "dev"}};
  struct Case {
    LeanLiveEntry entry;
    std::optional<std::string> row;
  };
  const std::vector<Case> cases = {
      {{agent, std::nullopt, "", domain::WorkStatus::Idle, std::nullopt},
       R"({"agent":"dev","intent":"","status":"idle"})"},
      {{agent, ticket, "fix \"it\"", domain::WorkStatus::Blocked, ticket},
       R"({"agent":"dev","intent":"fix \"it\"","lastDelegation":"22222222-2222-4222-8222-222222222222","status":"blocked","ticket":"22222222-2222-4222-8222-222222222222"})"},
      {{domain::AgentId::new_random(), std::nullopt, "x", domain::WorkStatus::Done, std::nullopt},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto row = workstate_row(c.entry, names);
    ASSERT_EQ(row.has_value(), c.row.has_value());
    if (row) {
      EXPECT_EQ(json::write_sorted(*row), *c.row);
    }
  }
}

}  // namespace
}  // namespace kavo::application
