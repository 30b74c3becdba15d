#include "application/agent/lifecycle/run_dir.hpp"

#include <gtest/gtest.h>

#include <set>

#include "backend/integration/testing/lifecycle_support.hpp"

namespace kavo::application {
namespace {

using testing::kAgent;
const std::string kId = kAgent.to_string();

TEST(AgentRunDir, PathFromRoot) {
  struct Case {
    std::string root;
    std::string outcome;  // the path, or the refusal's text
  };
  const std::vector<Case> cases = {
      {"/home/u/proj", "/home/u/proj/.kavoi/run/" + kId},
      {"/home/u/proj//", "/home/u/proj/.kavoi/run/" + kId},
      {"/home/u/proj\\/", "/home/u/proj/.kavoi/run/" + kId},
      {"/", "/.kavoi/run/" + kId},
      {"//", "/.kavoi/run/" + kId},
      {"C:\\work\\proj\\", "C:\\work\\proj/.kavoi/run/" + kId},
      {"\\\\server\\share", "\\\\server\\share/.kavoi/run/" + kId},
      {"proj", "path `proj/.kavoi/run/" + kId + "` must be absolute"},
      {" /p", "path ` /p/.kavoi/run/" + kId + "` must be absolute"},
      // An empty root names no folder at all.
      {"", "path `` must be absolute"},
  };
  for (const Case& c : cases) {
    const auto dir = agent_run_dir(c.root, kAgent);
    EXPECT_EQ(dir ? dir->text() : dir.error().message(), c.outcome) << c.root;
  }
}

TEST(AgentRunDir, PathOperations) {
  EXPECT_EQ(join("/a/b/", "CLAUDE.md"), "/a/b/CLAUDE.md");
  EXPECT_EQ(join("/a/b", "/x"), "/a/b//x");
  EXPECT_EQ(join("/a/b\\", "c/d"), "/a/b/c/d");

  EXPECT_EQ(parent_dir("/r/run", ".codex/config.toml"), "/r/run/.codex");
  EXPECT_EQ(parent_dir("/r/run/", "opencode.json"), "/r/run");
  EXPECT_EQ(parent_dir("/r/run", "a\\b.toml"), "/r/run/a");
  EXPECT_EQ(parent_dir("", "x"), "");
  EXPECT_EQ(parent_dir("//", "x"), "");

  struct Case {
    std::string relative;
    std::optional<std::string> parent;
  };
  const std::vector<Case> cases = {{"CLAUDE.md", std::nullopt},
                                   {".claude/settings.local.json", ".claude"},
                                   {"a\\b\\c.toml", "a\\b"},
                                   {"a/b\\c", "a/b"},
                                   {"/x", ""},
                                   {"", std::nullopt}};
  for (const Case& c : cases) {
    const auto parent = parent_rel(c.relative);
    EXPECT_EQ(parent ? std::optional<std::string>(*parent) : std::nullopt, c.parent) << c.relative;
  }
}

TEST(AgentRunDir, EnsureParentOnDisk) {
  infrastructure::testing::TempDir tmp;
  infrastructure::LocalFileSystem fs;
  const std::string run = tmp / "run";
  ASSERT_TRUE(fs.create_dir_all(run));

  struct Case {
    std::string relative;
    std::string created;  // "" when nothing may appear
  };
  const std::vector<Case> cases = {
      {"CLAUDE.md", ""},
      {"/x", ""},
      {".claude/settings.local.json", ".claude"},
      {"a\\b.toml", "a"},
      {"deep/er/f", "deep/er"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ensure_run_dir_parent(fs, run, c.relative)) << c.relative;
    if (!c.created.empty()) {
      EXPECT_TRUE(infrastructure::testing::exists(run + "/" + c.created)) << c.relative;
    }
  }
  std::set<std::string> names;
  const auto listed = fs.list(run);
  ASSERT_TRUE(listed);
  for (const domain::DirEntry& e : *listed) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{".claude", "a", "deep"}));

  // A file standing where the folder goes: the converted error.
  infrastructure::testing::spit(run + "/blocked", "x");
  const auto blocked = ensure_run_dir_parent(fs, run, "blocked/f");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), "FILESYSTEM");
}

}  // namespace
}  // namespace kavo::application
