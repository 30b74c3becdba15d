#include "application/git/usecases.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <functional>

#include "application/testing/call_log.hpp"
#include "application/testing/fake_git.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "base/invariant.hpp"
#include "infrastructure/git/repository.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application::git {
namespace {

using domain::DomainEvent;
using domain::ProjectId;
using infrastructure::testing::TempDir;

struct World {
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<testing::FakeGit> port = std::make_shared<testing::FakeGit>(log);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
};

const ProjectId kProject = ProjectId::new_random();

template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? "" : r.error().message();
}

TEST(GitUseCases, OverThePort) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> act;
    std::string error;
    std::vector<std::string> calls;
    bool publishes = false;
    bool port_fails = false;
  };
  auto init = [](World& w) {
    return error_of(GitInit({w.port, w.events}).execute("/r", kProject));
  };
  auto commit = [](std::string root, std::string message) {
    return [=](World& w) {
      return error_of(GitCommit({w.port, w.events}).execute({root, message, kProject}));
    };
  };
  const std::vector<Case> cases = {
      {"init", init, "", {"git.init"}, true},
      {"init fails", init, "git error: git repository not found", {"git.init"}, false, true},
      {"blank root",
       [](World& w) { return error_of(GitStatus({w.port}).execute(" ")); },
       "invalid input: field `project.root` must not be empty",
       {}},
      {"relative root",
       [](World& w) { return error_of(GitStage({w.port}).execute("repo", "a")); },
       "invalid input: path `repo` must be absolute",
       {}},
      {"stage",
       [](World& w) { return error_of(GitStage({w.port}).execute("/r", "a b")); },
       "",
       {"git.stage a b"}},
      {"unstage",
       [](World& w) { return error_of(GitUnstage({w.port}).execute("/r", "a")); },
       "",
       {"git.unstage a"}},
      {"status",
       [](World& w) { return error_of(GitStatus({w.port}).execute("/r")); },
       "",
       {"git.status"}},
      {"commit keeps the message", commit("/r", "  fix\n"), "", {"git.commit   fix\n"}, true},
      {"blank message before the root",
       commit("rel", " \n\t"),
       "invalid input: commit message is empty",
       {}},
      {"commit outside a repository",
       commit("/r", "m"),
       "git error: git repository not found",
       {"git.commit m"},
       false,
       true},
      {"branches then current",
       [](World& w) { return error_of(GitBranches({w.port}).execute("/r")); },
       "",
       {"git.branches", "git.current_branch"}},
      {"branches fail first",
       [](World& w) { return error_of(GitBranches({w.port}).execute("/r")); },
       "git error: git repository not found",
       {"git.branches"},
       false,
       true},
      {"checkout",
       [](World& w) {
         return error_of(GitCheckout({w.port, w.events}).execute("/r", "x", kProject));
       },
       "",
       {"git.checkout x"},
       true},
      {"log limit zero",
       [](World& w) { return error_of(GitLog({w.port}).execute("/r", 0)); },
       "",
       {"git.log 0"}},
      {"graph",
       [](World& w) { return error_of(GitGraph({w.port}).execute("/r", 7)); },
       "",
       {"git.log_graph 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (c.port_fails) w.port->fail = domain::GitError::RepositoryNotFound{};
    EXPECT_EQ(c.act(w), c.error);
    EXPECT_EQ(w.log->take(), c.calls);
    EXPECT_EQ(w.events->take(),
              c.publishes ? std::vector<DomainEvent>{DomainEvent::GitStateChanged{kProject}}
                          : std::vector<DomainEvent>{});
  }
}

// Repositories made with the git CLI; HOME and the library's search paths
// point into a temporary folder so that no user setting leaks in.
const std::string& isolated_home() {
  static TempDir home;
  static const bool set = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    infrastructure::git::LibGitRepository start_library;
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA})
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home.path().c_str());
    return true;
  }();
  (void)set;
  return home.path();
}

std::string sh(const std::string& dir, const std::string& cmd) {
  isolated_home();
  const std::string full = "cd '" + dir +
                           "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@t "
                           "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@t && " +
                           cmd;
  FILE* p = ::popen(full.c_str(), "r");
  KAVO_INVARIANT(p != nullptr, "popen failed");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  if (::pclose(p) != 0) ADD_FAILURE() << "command failed: " << cmd << "\n" << out;
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

TEST(GitUseCasesOnRepositories, EveryActionAndItsEvents) {
  const std::string& home = isolated_home();
  (void)home;
  TempDir dir;
  const std::string root = dir.path();
  auto port = std::make_shared<infrastructure::git::LibGitRepository>();
  auto events = std::make_shared<testing::RecordingEventBus>();
  const std::vector<DomainEvent> changed = {DomainEvent::GitStateChanged{kProject}};

  auto outside = GitCommit({port, events}).execute({root, "m", kProject});
  EXPECT_EQ(error_of(outside), "git error: git repository not found");
  EXPECT_EQ(error_of(GitStatus({port}).execute(root)), "git error: git repository not found");
  EXPECT_TRUE(events->take().empty());

  ASSERT_TRUE((GitInit({port, events}).execute(root, kProject)));
  EXPECT_EQ(events->take(), changed);
  auto empty = GitBranches({port}).execute(root);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->branches.empty());
  EXPECT_EQ(empty->current, std::nullopt);

  infrastructure::testing::spit(dir / "a.txt", "a\n");
  ASSERT_TRUE(GitStage({port}).execute(root, "a.txt"));
  auto status = GitStatus({port}).execute(root);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->files, (std::vector<domain::GitFileStatus>{{"a.txt", true}}));
  ASSERT_TRUE(GitUnstage({port}).execute(root, "a.txt"));
  EXPECT_EQ(GitStatus({port}).execute(root)->files,
            (std::vector<domain::GitFileStatus>{{"a.txt", false}}));
  ASSERT_TRUE(GitStage({port}).execute(root, "a.txt"));
  EXPECT_TRUE(events->take().empty());

  auto commit = GitCommit({port, events}).execute({root, "first\n\nbody", kProject});
  ASSERT_TRUE(commit) << error_of(commit);
  EXPECT_EQ(commit->hash, sh(root, "git rev-parse HEAD"));
  EXPECT_EQ(commit->summary, "first");
  EXPECT_EQ(events->take(), changed);

  sh(root, "git branch topic");
  auto branches = GitBranches({port}).execute(root);
  ASSERT_TRUE(branches);
  const std::string first_branch = sh(root, "git symbolic-ref --short HEAD");
  EXPECT_EQ(branches->current, first_branch);
  EXPECT_EQ(branches->branches.size(), 2u);
  ASSERT_TRUE((GitCheckout({port, events}).execute(root, "topic", kProject)));
  EXPECT_EQ(events->take(), changed);
  EXPECT_EQ(sh(root, "git symbolic-ref --short HEAD"), "topic");
  EXPECT_EQ(error_of(GitCheckout({port, events}).execute(root, "nope", kProject))
                .rfind("git error: git operation failed: ", 0),
            0u);
  EXPECT_TRUE(events->take().empty());

  // Asked to create, a name that is no branch becomes one at the current
  // commit; one that is a branch is checked out; one git refuses changes
  // nothing.
  const std::string head = sh(root, "git rev-parse HEAD");
  ASSERT_TRUE(
      (GitCheckout({port, events}).execute(root, "fix/new", kProject, WhenNoBranch::Create)));
  EXPECT_EQ(events->take(), changed);
  EXPECT_EQ(sh(root, "git symbolic-ref --short HEAD"), "fix/new");
  EXPECT_EQ(sh(root, "git rev-parse fix/new"), head);
  ASSERT_TRUE((GitCheckout({port, events}).execute(root, "topic", kProject, WhenNoBranch::Create)));
  EXPECT_EQ(events->take(), changed);
  EXPECT_EQ(sh(root, "git symbolic-ref --short HEAD"), "topic");
  const std::string refs = sh(root, "git for-each-ref");
  EXPECT_EQ(
      error_of(GitCheckout({port, events}).execute(root, "two words", kProject, WhenNoBranch::Create)),
      "git error: git operation failed: 'two words' is not a valid branch name");
  EXPECT_EQ(sh(root, "git for-each-ref"), refs);
  EXPECT_EQ(sh(root, "git symbolic-ref --short HEAD"), "topic");
  EXPECT_TRUE(events->take().empty());

  auto log = GitLog({port}).execute(root, 5);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->commits, std::vector<domain::GitCommitInfo>{*commit});
  EXPECT_TRUE(GitLog({port}).execute(root, 0)->commits.empty());
  auto graph = GitGraph({port}).execute(root, 5);
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->commits.size(), 1u);
  EXPECT_EQ(graph->commits[0].hash, commit->hash);
  EXPECT_TRUE(events->take().empty());
}

}  // namespace
}  // namespace kavo::application::git
