// The gitlinks of indexes the real git wrote, and the settings of a git
// configuration that make git run something.
#include "infrastructure/sandbox/nested_git.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

int sh(const std::string& dir, const std::string& script) {
  return std::system(("cd " + dir + " && " + script).c_str());
}

TEST(NestedGit, TheGitlinksOfEachIndexGitWritesAreRead) {
  if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  struct Case {
    std::string name;
    // Run after two gitlinks (`lib`, `deep/er/mod`) and a file are added.
    std::string then;
    std::vector<std::string> links;
    std::string refused = {};
    std::string init = {};
  };
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  const std::string& sha = sha1;
  const std::vector<Case> cases = {
      {"version 2", "git update-index --index-version 2", {"deep/er/mod", "lib"}},
      // An intent-to-add entry carries the extended flags of version 3.
      {"version 3", "touch later && git add -N later", {"deep/er/mod", "lib"}},
      // Paths share their prefixes.
      {"version 4", "git update-index --index-version 4", {"deep/er/mod", "lib"}},
      // Past the 4095 bytes its entry's length can say.
      {"a long path",
       "git update-index --add --cacheinfo 160000," + sha + "," + std::string(5000, 'x') + "/m",
       {"deep/er/mod", "lib", std::string(5000, 'x') + "/m"}},
      {"SHA-256", "true", {"deep/er/mod", "lib"}, "", "--object-format=sha256"},
      {"with extensions", "git write-tree >/dev/null", {"deep/er/mod", "lib"}},
      {"split", "git update-index --split-index", {}, "is split over a shared index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string id = c.init.empty() ? sha1 : sha1 + sha1.substr(0, 24);
    ASSERT_EQ(sh(dir.path(), "git init -q " + c.init +
                                 " && echo a > a.txt && git add a.txt && "
                                 "git update-index --add --cacheinfo 160000," +
                                 id + ",lib --cacheinfo 160000," + id + ",deep/er/mod && " +
                                 c.then),
              0);
    const auto links = gitlinks_in(testing::slurp(dir / ".git/index"));
    if (!c.refused.empty()) {
      ASSERT_FALSE(links.has_value());
      EXPECT_EQ(links.error(), c.refused);
      continue;
    }
    ASSERT_TRUE(links.has_value()) << links.error();
    EXPECT_EQ(*links, c.links);
  }
  for (const std::string& bad : {std::string(""), std::string("DIRC\0\0\0\2\0\0\0\1", 12),
                                 std::string("PACK....")})
    EXPECT_FALSE(gitlinks_in(bad).has_value());
}

TEST(NestedGit, ASettingThatRunsAProgramIsFoundHoweverWritten) {
  struct Case {
    std::string config;
    std::optional<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"[core]\n\tfsmonitor = cat x\n", "core.fsmonitor"},
      {"[CORE]\n  FsMonitor=x\n", "core.fsmonitor"},
      {"[core] fsmonitor = x\n", "core.fsmonitor"},
      {"\xef\xbb\xbf[core]\nhooksPath = h\n", "core.hookspath"},
      {"[core]\r\n\tsshCommand = x\r\n", "core.sshcommand"},
      {"[alias]\n\tst = !sh -c x\n", "alias.st"},
      {"[filter \"lfs\"]\n\tclean = x\n", "filter.clean"},
      {"[diff.pdf]\n\ttextconv = x\n", "diff.textconv"},
      {"[include]\n\tpath = ../other\n", "include.path"},
      {"[includeIf \"gitdir:/x\"]\n\tpath = y\n", "includeif.path"},
      {"[extensions]\n\tworktreeConfig = true\n", "extensions.worktreeconfig"},
      {"[core]\n\trepositoryformatversion = 0\n\tbare = false\n# fsmonitor = x\n"
       "[user]\n\tname = fsmonitor\n[remote \"origin\"]\n\turl = x\n",
       std::nullopt},
      {"[filter \"lfs\"]\n\trequired = true\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(what_config_runs(c.config), c.runs);
  }
}

}  // namespace
}  // namespace kavo::infrastructure
