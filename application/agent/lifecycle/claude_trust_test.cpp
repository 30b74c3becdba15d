#include "application/agent/lifecycle/claude_trust.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diag/capture.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

constexpr std::string_view kState = "/home/u/.claude.json";

json::Value tree(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

// The folder's trust is added to what the file holds, nothing of the rest
// is lost, a trusted folder leaves the file as it was, and a file that is
// not Claude Code's object is refused untouched.
TEST(ClaudeFolderTrust, RecordsTheFolderAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    // The tree after; none: the bytes stay as they were.
    std::optional<std::string> after;
    bool fails = false;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, R"({"projects":{"/r/run":{"hasTrustDialogAccepted":true}}})"},
      {"the user's other members and projects, and the folder's own fields",
       R"({"numStartups":3,"projects":{"/a":{"allowedTools":["x"],"hasTrustDialogAccepted":false},)"
       R"("/r/run":{"hasTrustDialogAccepted":false,"lastCost":0.5}},"userID":"u"})",
       R"({"numStartups":3,"projects":{"/a":{"allowedTools":["x"],"hasTrustDialogAccepted":false},)"
       R"("/r/run":{"hasTrustDialogAccepted":true,"lastCost":0.5}},"userID":"u"})"},
      {"no projects yet", R"({"userID":"u"})",
       R"({"userID":"u","projects":{"/r/run":{"hasTrustDialogAccepted":true}}})"},
      {"already trusted: not rewritten",
       "{ \"projects\" : { \"/r/run\" : { \"hasTrustDialogAccepted\" : true } } }", std::nullopt},
      {"not JSON", "{\"projects\":", std::nullopt, true},
      {"not an object", "[1]", std::nullopt, true},
  };
  for (const Case& c : cases) {
    domain::testing::MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_dir_all("/home/u"));
    if (c.before) {
      ASSERT_TRUE(fs.write(kState, *c.before));
    }
    const auto recorded = record_claude_folder_trust(fs, kState, "/r/run");
    EXPECT_EQ(recorded.has_value(), !c.fails) << c.name;
    const auto now = fs.read(kState);
    if (!c.after) {
      EXPECT_EQ(now ? std::optional(*now) : std::nullopt, c.before) << c.name;
      continue;
    }
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(tree(*now), tree(*c.after)) << c.name << ":\n" << *now;
  }
}

TEST(ClaudeFolderTrust, AFileThatCannotBeReadIsLeftAlone) {
  domain::testing::MemoryFileSystem fs;
  ASSERT_TRUE(fs.create_dir_all("/home/u"));
  ASSERT_TRUE(fs.write(kState, "{}"));
  fs.deny(kState);
  EXPECT_FALSE(record_claude_folder_trust(fs, kState, "/r/run"));
}

// The agent's own ~/.claude.json holds the user's own keys (sign-in,
// onboarding, the user's MCP servers) and, of the projects, only its own
// folder's entry, trusted: never another project's (its MCP servers' env).
// A user's file that cannot be taken leaves the copy with the launch's own
// keys alone, kavo.log saying so, and stays as it was.
TEST(ClaudeJsonCopy, HoldsTheUsersKeysAndOnlyItsOwnProject) {
  constexpr std::string_view kCopy = "/r/.kavoi/run/a/claude.json";
  const std::string own_only = R"({"projects":{"/r/run":{"hasTrustDialogAccepted":true}}})";
  const std::string users =
      R"({"oauthAccount":{"emailAddress":"u@x"},"hasCompletedOnboarding":true,)"
      R"("mcpServers":{"mine":{"command":"m"}},"projects":{)"
      R"("/other":{"mcpServers":{"db":{"env":{"PASSWORD":"DB_SECRET"}}},"hasTrustDialogAccepted":true},)"
      R"j("/r/run":{"allowedTools":["Bash(ls)"],"hasTrustDialogAccepted":false}},"userID":"u"})j";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    bool denied = false;
    std::string copy;
    // The user's file after; none: as it was.
    std::optional<std::string> after = std::nullopt;
    // What kavo.log says of the user's file; empty: nothing.
    std::string logged = "";
  };
  const Case cases[] = {
      {"the user's keys and its own folder's entry", users, false,
       R"({"oauthAccount":{"emailAddress":"u@x"},"hasCompletedOnboarding":true,)"
       R"("mcpServers":{"mine":{"command":"m"}},"userID":"u","projects":{)"
       R"j("/r/run":{"allowedTools":["Bash(ls)"],"hasTrustDialogAccepted":true}}})j"},
      {"no file yet: one is made to bind the copy over", std::nullopt, false, own_only, "{}\n"},
      {"not JSON", "{\"oauthAccount\":", false, own_only, std::nullopt, "is not a JSON object"},
      {"not an object", "[1]", false, own_only, std::nullopt, "is not a JSON object"},
      {"unreadable", "{}", true, own_only, std::nullopt, "not taken into the agent's own copy"},
      {"too large", "{\"k\":\"" + std::string(kClaudeStateMaxBytes, 'x') + "\"}", false, own_only,
       std::nullopt, "not taken into the agent's own copy"},
  };
  for (const Case& c : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    domain::testing::MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_dir_all("/home/u"));
    ASSERT_TRUE(fs.create_dir_all("/r/.kavoi/run/a"));
    if (c.before) {
      ASSERT_TRUE(fs.write(kState, *c.before));
    }
    if (c.denied) fs.deny(kState);
    ASSERT_TRUE(make_claude_json_copy(fs, kState, kCopy, "/r/run")) << c.name;
    const auto copy = fs.read(kCopy);
    ASSERT_TRUE(copy) << c.name;
    EXPECT_EQ(tree(*copy), tree(c.copy)) << c.name << ":\n" << *copy;
    EXPECT_EQ(copy->find("DB_SECRET"), std::string::npos) << c.name;
    EXPECT_TRUE(fs.is_private(kCopy)) << c.name;
    if (!c.denied) {
      const auto now = fs.read(kState);
      EXPECT_EQ(now ? std::optional(*now) : std::nullopt, c.after ? c.after : c.before)
          << c.name;
      if (!c.before) {
        EXPECT_TRUE(fs.is_private(kState)) << c.name;
      }
    }
    std::string log;
    for (const std::string& line : capture.diag_lines()) log += line + "\n";
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ":\n" << log;
    }
  }
}

// Only a confined Claude Code launch whose home the agent cannot answer
// in itself gets its own copy, where its plan binds it over the child's
// ~/.claude.json.
TEST(ClaudeFolderTrust, RecordedBeforeAConfinedClaudeLaunchOnly) {
  const auto claude = [] {
    domain::AgentProfile p;
    p.structured_adapter = domain::StructuredAdapter::Claude;
    return p;
  }();
  const domain::AgentProfile codex = [] {
    domain::AgentProfile p;
    p.structured_adapter = domain::StructuredAdapter::Codex;
    return p;
  }();
  const auto confined =
      domain::compile_sandbox_plan(domain::EffectivePermissions{{}, domain::Posture::Deny}, "/r");
  ASSERT_TRUE(confined && confined->restricts());
  struct Case {
    const char* name;
    domain::AgentProfile profile;
    std::optional<domain::SandboxPlan> sandbox;
    std::string home;
    bool recorded;
  };
  const Case cases[] = {
      {"confined Claude Code", claude, confined, "/home/u", true},
      {"unconfined: the CLI keeps its own answer", claude, std::nullopt, "/home/u", false},
      {"another program", codex, confined, "/home/u", false},
      {"a home inside the project is the agent's own", claude, confined, "/r/.kavoi/run/a/home",
       false},
  };
  const std::string copy = "/r/.kavoi/run/a/claude.json";
  for (const Case& c : cases) {
    domain::testing::MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_dir_all(c.home));
    ASSERT_TRUE(fs.create_dir_all("/r/.kavoi/run/a"));
    domain::SpawnSpec spec;
    spec.cwd = "/r/.kavoi/run/a";
    spec.env = {{"HOME", c.home}};
    spec.sandbox = c.sandbox;
    if (spec.sandbox)
      domain::substitute_shared(*spec.sandbox, {c.home + "/.claude.json", copy, {}, true});
    trust_claude_folder_before_launch(spec, c.profile, "/r", fs);
    const auto state = fs.read(copy);
    ASSERT_EQ(state.has_value(), c.recorded) << c.name;
    if (c.recorded) {
      EXPECT_EQ(tree(*state),
                tree(R"({"projects":{"/r/.kavoi/run/a":{"hasTrustDialogAccepted":true}}})"))
          << c.name;
      EXPECT_EQ(fs.read(c.home + "/.claude.json").value_or(""), "{}\n") << c.name;
    } else {
      EXPECT_FALSE(fs.exists(c.home + "/.claude.json").value_or(true)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kavo::application
