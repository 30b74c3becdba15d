// The git adapter on real repositories made with the git CLI. HOME points
// into a temporary folder, so no setting of the user's leaks in.
#include "infrastructure/git/repository.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/invariant.hpp"
#include "domain/project.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::domain {
void PrintTo(const GitFileStatus& s, std::ostream* os) {
  *os << s.path << (s.staged ? " (staged)" : "");
}
}  // namespace kavo::domain

namespace kavo::infrastructure::git {
namespace {

using domain::GitError;
using domain::GitFileStatus;
using testing::spit;
using testing::TempDir;

// One home for the whole process, set before libgit2 starts (it reads the
// configuration search paths once); the system level is pointed there too.
const std::string& isolated_home() {
  static TempDir home;
  static const bool set = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    LibGitRepository start_library;
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA})
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home.path().c_str());
    return true;
  }();
  (void)set;
  return home.path();
}

// Runs `cmd` in `dir` through the shell and returns its standard output
// without the final line feed. The test's own commits carry a fixed
// identity given on the command line, never in a config file.
std::string sh(const std::string& dir, const std::string& cmd) {
  isolated_home();
  const std::string full =
      "cd '" + dir +
      "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=T "
      "GIT_COMMITTER_EMAIL=t@t && " +
      cmd;
  FILE* p = ::popen(full.c_str(), "r");
  KAVO_INVARIANT(p != nullptr, "popen failed");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  if (status != 0) ADD_FAILURE() << "command failed: " << cmd << "\n" << out;
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

template <class R>
std::string text(const R& r) {
  return r ? "ok" : r.error().message();
}

domain::ProjectPath path_of(const std::string& text) {
  auto p = domain::ProjectPath::create(text);
  KAVO_INVARIANT(p.has_value(), "test path is not absolute");
  return *p;
}

class GitRepo : public ::testing::Test {
 protected:
  GitRepo() { sh(dir.path(), "git init -q -b main"); }
  void commit_file(const std::string& name, const std::string& text, const std::string& msg) {
    spit(dir / name, text);
    sh(dir.path(), "git add -A && git commit -q -m '" + msg + "'");
  }
  std::vector<GitFileStatus> sorted_status() {
    auto st = git.status(root());
    EXPECT_TRUE(st.has_value());
    if (!st) return {};
    std::sort(st->begin(), st->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return *st;
  }
  domain::ProjectPath root() const { return path_of(dir.path()); }
  std::optional<std::string> current() {
    auto b = git.current_branch(root());
    EXPECT_TRUE(b.has_value());
    return b ? *b : std::nullopt;
  }

  const std::string& home = isolated_home();
  TempDir dir;
  LibGitRepository git;
};

TEST_F(GitRepo, StatusListsEachChangedPathOnceAndLeavesIgnoredOut) {
  commit_file("tracked.txt", "one\n", "first");
  spit(dir / "gone.txt", "x");
  spit(dir / ".gitignore", "*.log\n");
  sh(dir.path(), "git add -A && git commit -q -m second");

  spit(dir / "tracked.txt", "two\n");
  sh(dir.path(), "git add tracked.txt");
  spit(dir / "tracked.txt", "three\n");  // staged, then changed again
  spit(dir / "new/deep/a.txt", "a");     // untracked folder
  spit(dir / "debug.log", "ignored");
  spit(dir / "added.txt", "n");
  sh(dir.path(), "git add added.txt && rm gone.txt");

  const std::vector<GitFileStatus> want = {
      {"added.txt", true},
      {"gone.txt", false},
      {"new/deep/a.txt", false},
      {"tracked.txt", true},
  };
  EXPECT_EQ(sorted_status(), want);
}

TEST_F(GitRepo, StatusListsAConflictedPathUnstaged) {
  commit_file("a.txt", "base\n", "base");
  sh(dir.path(), "git checkout -q -b other");
  commit_file("a.txt", "other\n", "other");
  sh(dir.path(), "git checkout -q main");
  commit_file("a.txt", "main\n", "main");
  sh(dir.path(), "git merge -q other >/dev/null 2>&1; test -f .git/MERGE_HEAD");
  EXPECT_EQ(sorted_status(), (std::vector<GitFileStatus>{{"a.txt", false}}));
}

TEST_F(GitRepo, StageAndUnstageWithoutCommits) {
  spit(dir / "a.txt", "a");
  ASSERT_TRUE(git.stage(root(), "a.txt").has_value());
  EXPECT_EQ(sorted_status(), (std::vector<GitFileStatus>{{"a.txt", true}}));
  ASSERT_TRUE(git.unstage(root(), "a.txt").has_value());
  EXPECT_EQ(sorted_status(), (std::vector<GitFileStatus>{{"a.txt", false}}));
}

TEST_F(GitRepo, StageAndUnstageWithCommits) {
  commit_file("a.txt", "a", "first");
  spit(dir / "a.txt", "changed");
  spit(dir / "b.txt", "new");
  ASSERT_TRUE(git.stage(root(), "a.txt").has_value());
  ASSERT_TRUE(git.stage(root(), "b.txt").has_value());
  EXPECT_EQ(sorted_status(), (std::vector<GitFileStatus>{{"a.txt", true}, {"b.txt", true}}));

  ASSERT_TRUE(git.unstage(root(), "a.txt").has_value());
  ASSERT_TRUE(git.unstage(root(), "b.txt").has_value());
  EXPECT_EQ(sorted_status(), (std::vector<GitFileStatus>{{"a.txt", false}, {"b.txt", false}}));
  EXPECT_EQ(testing::slurp(dir / "a.txt"), "changed");  // the working tree is left alone
}

TEST_F(GitRepo, StagingAMissingFileFailsWithTheLibraryMessage) {
  const auto r = git.stage(root(), "nothing.txt");
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<GitError::Operation>(r.error().value));
  const std::string text = std::get<GitError::Operation>(r.error().value).text;
  EXPECT_NE(text.find("nothing.txt"), std::string::npos) << text;
  EXPECT_EQ(r.error().message(), "git operation failed: " + text);
}

TEST_F(GitRepo, CommitSummaryIsTheFirstLineWhileLogShowsTheFirstParagraph) {
  spit(dir / "a.txt", "a");
  ASSERT_TRUE(git.stage(root(), "a.txt").has_value());
  const auto first = git.commit(root(), "Fix\r\nmore\n\nbody");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->summary, "Fix");
  EXPECT_EQ(first->hash, sh(dir.path(), "git rev-parse HEAD"));
  EXPECT_EQ(sh(dir.path(), "git cat-file -p HEAD | tail -n +5"), "Fix\r\nmore\n\nbody");

  const auto log = git.log(root(), 10);
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].hash, first->hash);
  EXPECT_NE((*log)[0].summary, "Fix");
  EXPECT_EQ((*log)[0].summary, sh(dir.path(), "git log -1 --format=%s"));
}

TEST_F(GitRepo, CommitUsesTheConfiguredIdentityElseKavo) {
  spit(dir / "a.txt", "a");
  ASSERT_TRUE(git.stage(root(), "a.txt").has_value());
  const auto first = git.commit(root(), "one");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(sh(dir.path(), "git log -1 --format='%an <%ae>|%cn <%ce>'"),
            "Kavo <kavo@localhost>|Kavo <kavo@localhost>");
  EXPECT_EQ(sh(dir.path(), "git rev-list --count HEAD"), "1");

  sh(dir.path(), "git config user.name Alice && git config user.email alice@example.org");
  const auto second = git.commit(root(), "two\n");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(sh(dir.path(), "git log -1 --format='%an <%ae>'"), "Alice <alice@example.org>");
  EXPECT_EQ(sh(dir.path(), "git rev-parse HEAD^"), first->hash);
  EXPECT_EQ(sh(dir.path(), "git symbolic-ref HEAD"), "refs/heads/main");
}

TEST_F(GitRepo, BranchesAndCurrentBranch) {
  EXPECT_EQ(current(), std::optional<std::string>());  // unborn
  EXPECT_EQ(git.branches(root()), std::vector<std::string>());
  commit_file("a.txt", "a", "first");
  sh(dir.path(), "git branch feature && git update-ref refs/remotes/origin/main HEAD");
  auto branches = git.branches(root());
  ASSERT_TRUE(branches.has_value());
  std::sort(branches->begin(), branches->end());
  EXPECT_EQ(*branches, (std::vector<std::string>{"feature", "main"}));
  EXPECT_EQ(current(), std::optional<std::string>("main"));
  sh(dir.path(), "git checkout -q --detach HEAD");
  EXPECT_EQ(current(), std::optional<std::string>());
}

TEST_F(GitRepo, CheckoutOfABranchMovesHeadToIt) {
  commit_file("a.txt", "a", "first");
  sh(dir.path(), "git checkout -q -b feature");
  commit_file("a.txt", "feature", "on feature");
  sh(dir.path(), "git checkout -q main");
  ASSERT_TRUE(git.checkout(root(), "feature").has_value());
  EXPECT_EQ(sh(dir.path(), "git symbolic-ref HEAD"), "refs/heads/feature");
  EXPECT_EQ(testing::slurp(dir / "a.txt"), "feature");
  EXPECT_EQ(sorted_status(), std::vector<GitFileStatus>());
}

// A tag or a commit id is checked out detached, so that the next commit has
// its parent; a tag that shares a branch's name yields to the branch.
TEST_F(GitRepo, CheckoutOfAnotherRevisionDetachesHead) {
  commit_file("a.txt", "v1", "first");
  const std::string c1 = sh(dir.path(), "git rev-parse HEAD");
  sh(dir.path(), "git tag -a v1 -m release && git tag feature");
  commit_file("a.txt", "v2", "second");
  sh(dir.path(), "git branch feature");  // same name as the tag, at the second commit
  const std::string c2 = sh(dir.path(), "git rev-parse HEAD");

  struct Case {
    std::string name;
    std::string head_commit;
    bool detached;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"v1", c1, true, "v1"},
      {"main", c2, false, "v2"},
      {c1, c1, true, "v1"},
      {"feature", c2, false, "v2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = git.checkout(root(), c.name);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(sh(dir.path(), "git rev-parse HEAD"), c.head_commit);
    EXPECT_EQ(testing::slurp(dir / "a.txt"), c.content);
    EXPECT_EQ(current().has_value(), !c.detached);
  }

  ASSERT_TRUE(git.checkout(root(), "v1").has_value());
  spit(dir / "b.txt", "b");
  ASSERT_TRUE(git.stage(root(), "b.txt").has_value());
  ASSERT_TRUE(git.commit(root(), "on the tag").has_value());
  EXPECT_EQ(sh(dir.path(), "git rev-parse HEAD^"), c1);
}

TEST_F(GitRepo, CheckoutRefusesToOverwriteLocalChangesAndUnknownNames) {
  commit_file("a.txt", "a", "first");
  sh(dir.path(), "git checkout -q -b other");
  commit_file("a.txt", "b", "second");
  sh(dir.path(), "git checkout -q main");
  spit(dir / "a.txt", "local");
  for (const char* name : {"other", "no-such-thing"}) {
    SCOPED_TRACE(name);
    const auto r = git.checkout(root(), name);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<GitError::Operation>(r.error().value));
  }
  EXPECT_EQ(testing::slurp(dir / "a.txt"), "local");
  EXPECT_EQ(sh(dir.path(), "git symbolic-ref HEAD"), "refs/heads/main");
}

// A new branch starts at the current commit and becomes current with the
// local changes kept, as `git checkout -b` does.
TEST_F(GitRepo, CreateBranchStartsAtHeadAndKeepsLocalChanges) {
  commit_file("a.txt", "a", "first");
  const std::string c1 = sh(dir.path(), "git rev-parse HEAD");
  spit(dir / "a.txt", "local");
  for (const char* name : {"fix/checkout", "hotfix"}) {
    SCOPED_TRACE(name);
    const auto r = git.create_branch(root(), name);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(current(), std::optional<std::string>(name));
    EXPECT_EQ(sh(dir.path(), std::string("git rev-parse refs/heads/") + name), c1);
  }
  EXPECT_EQ(testing::slurp(dir / "a.txt"), "local");
  EXPECT_EQ(sorted_status(), (std::vector<GitFileStatus>{{"a.txt", false}}));
}

TEST_F(GitRepo, CreateBranchInAnEmptyRepositoryMovesTheUnbornHead) {
  ASSERT_TRUE(git.create_branch(root(), "trunk").has_value());
  EXPECT_EQ(sh(dir.path(), "git symbolic-ref HEAD"), "refs/heads/trunk");
  commit_file("a.txt", "a", "first");
  EXPECT_EQ(current(), std::optional<std::string>("trunk"));
}

// A name git refuses as a branch, or one that is already a branch, changes
// nothing: no branch made or moved, HEAD where it was.
TEST_F(GitRepo, CreateBranchRefusesInvalidAndExistingNamesAndChangesNothing) {
  commit_file("a.txt", "a", "first");
  sh(dir.path(), "git branch taken");
  commit_file("a.txt", "b", "second");
  const std::string refs_before = sh(dir.path(), "git for-each-ref && git symbolic-ref HEAD");
  struct Case {
    std::string name, error;
  };
  const std::vector<Case> cases = {
      {"two words", "'two words' is not a valid branch name"},
      {"a..b", "'a..b' is not a valid branch name"},
      {"..", "'..' is not a valid branch name"},
      {"-dash", "'-dash' is not a valid branch name"},
      {"x.lock", "'x.lock' is not a valid branch name"},
      {"ends/", "'ends/' is not a valid branch name"},
      {"a~1b", "'a~1b' is not a valid branch name"},
      {"", "'' is not a valid branch name"},
      {"taken", "already exists"},
      {"main", "already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = git.create_branch(root(), c.name);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<GitError::Operation>(r.error().value));
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(sh(dir.path(), "git for-each-ref && git symbolic-ref HEAD"), refs_before);
  EXPECT_EQ(sorted_status(), std::vector<GitFileStatus>());
}

TEST_F(GitRepo, LogWalksFromHeadAndHonoursTheLimit) {
  EXPECT_EQ(git.log(root(), 5), std::vector<domain::GitCommitInfo>());
  EXPECT_EQ(git.log_graph(root(), 5), std::vector<domain::GraphCommit>());
  for (int i = 0; i < 3; ++i) commit_file("a.txt", std::to_string(i), "c" + std::to_string(i));
  const auto all = git.log(root(), 10);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].summary, "c2");
  EXPECT_EQ((*all)[2].summary, "c0");
  EXPECT_EQ(git.log(root(), 2)->size(), 2u);
  EXPECT_EQ(git.log(root(), 0), std::vector<domain::GitCommitInfo>());
  EXPECT_EQ(git.log_graph(root(), 0), std::vector<domain::GraphCommit>());
}

TEST_F(GitRepo, LogGraphLabelsBranchesTagsAndRemoteBranches) {
  commit_file("a.txt", "1", "first");
  const std::string c1 = sh(dir.path(), "git rev-parse HEAD");
  sh(dir.path(), "git tag release && git tag -a v1 -m annotated");
  // A tag of a tag, and one of a tree that labels no commit.
  sh(dir.path(), "git tag -a v1-again -m again v1 && git tag tree-tag HEAD^{tree}");
  const std::string tag_object = sh(dir.path(), "git rev-parse v1");
  commit_file("a.txt", "2", "second");
  const std::string c2 = sh(dir.path(), "git rev-parse HEAD");
  sh(dir.path(), "git update-ref refs/remotes/origin/main " + c1);
  // A commit reachable only from a detached HEAD is not walked.
  sh(dir.path(), "git checkout -q --detach && echo 3 > a.txt && git commit -q -am detached");
  const std::string t = sh(dir.path(), "git log -1 --format=%ct " + c2);

  const auto graph = git.log_graph(root(), 10);
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  ASSERT_EQ(graph->size(), 2u);
  const domain::GraphCommit& top = (*graph)[0];
  EXPECT_EQ(top.hash, c2);
  EXPECT_EQ(top.summary, "second");
  EXPECT_EQ(top.parents, std::vector<std::string>{c1});
  EXPECT_EQ(top.refs, std::vector<std::string>{"main"});
  EXPECT_EQ(top.author, "T");
  EXPECT_EQ(std::to_string(top.timestamp), t);

  const domain::GraphCommit& root_commit = (*graph)[1];
  EXPECT_EQ(root_commit.hash, c1);
  EXPECT_TRUE(root_commit.parents.empty());
  auto refs = root_commit.refs;
  std::sort(refs.begin(), refs.end());
  // An annotated tag labels the commit its tag object points at.
  EXPECT_EQ(refs, (std::vector<std::string>{"origin/main", "tag: release", "tag: v1",
                                             "tag: v1-again"}));
  EXPECT_NE(tag_object, c1);
}

TEST(GitAdapter, EveryOperationOutsideARepositoryIsNotFound) {
  isolated_home();
  TempDir plain;
  sh(plain.path(), "mkdir sub && git init -q -b main repo && mkdir repo/inner");
  LibGitRepository git;
  for (const std::string& folder : {plain.path(), plain / "sub", plain / "repo/inner"}) {
    SCOPED_TRACE(folder);
    const auto root = path_of(folder);
    const std::vector<std::function<std::string()>> ops = {
        [&] { return text(git.status(root)); },
        [&] { return text(git.stage(root, "a")); },
        [&] { return text(git.unstage(root, "a")); },
        [&] { return text(git.commit(root, "m")); },
        [&] { return text(git.branches(root)); },
        [&] { return text(git.current_branch(root)); },
        [&] { return text(git.checkout(root, "main")); },
        [&] { return text(git.log(root, 1)); },
        [&] { return text(git.log_graph(root, 1)); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i)
      EXPECT_EQ(ops[i](), "git repository not found") << "operation " << i;
  }
}

TEST(GitAdapter, InitMakesARepositoryAndPullAndPushAlwaysFail) {
  isolated_home();
  TempDir d;
  LibGitRepository git;
  const auto root = path_of(d.path());
  ASSERT_TRUE(git.init(root).has_value());
  ASSERT_TRUE(git.init(root).has_value());  // again: no harm
  EXPECT_EQ(git.status(root), std::vector<GitFileStatus>());
  EXPECT_EQ(git.pull(root).error().message(),
            "git operation failed: pull requires remote/credential configuration (L9)");
  EXPECT_EQ(git.push(root).error().message(),
            "git operation failed: push requires remote/credential configuration (L9)");
}

}  // namespace
}  // namespace kavo::infrastructure::git
