#include "application/agent/lifecycle/claude_trust.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

// Only a confined Claude Code launch whose home the agent cannot answer
// in itself gets the trust recorded, under the child's own home.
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
  for (const Case& c : cases) {
    domain::testing::MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_dir_all(c.home));
    domain::SpawnSpec spec;
    spec.cwd = "/r/.kavoi/run/a";
    spec.env = {{"HOME", c.home}};
    spec.sandbox = c.sandbox;
    trust_claude_folder_before_launch(spec, c.profile, "/r", fs);
    const auto state = fs.read(c.home + "/.claude.json");
    ASSERT_EQ(state.has_value(), c.recorded) << c.name;
    if (c.recorded) {
      EXPECT_EQ(tree(*state),
                tree(R"({"projects":{"/r/.kavoi/run/a":{"hasTrustDialogAccepted":true}}})"))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace kavo::application
