// A confined agent with a write grant on the project works at its root as
// in any subfolder, while `.kavoi/` stays read-only to it but for its own
// folders: checked on a real git repository by a real confined shell.
#include "infrastructure/sandbox/private_view.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

namespace fs = std::filesystem;
using domain::PathAccess;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void run_shell(const std::string& script) { ASSERT_EQ(std::system(script.c_str()), 0) << script; }

// base/proj: a git repository whose branch `other` adds a root file and
// removes another; its `.kavoi/` holds the request folders of alice (the
// agent) and bob, and alice's run folder.
class ConfinedProject : public ::testing::Test {
 protected:
  void SetUp() override {
    if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    make_project("proj");
  }

  void make_project(const std::string& name) {
    project_ = base_.path() + "/" + name;
    const fs::path p = project_;
    put(p / "README.md", "a line\n");
    put(p / "old-note.txt", "old\n");
    put(p / "sub/file.txt", "a line\n");
    put(p / "sub/old.txt", "old\n");
    put(p / ".gitignore", ".kavoi/\n");
    const std::string git = "git -C " + project_ + " -c user.name=t -c user.email=t@t ";
    run_shell(git + "init -q -b main && " + git + "add -A && " + git + "commit -qm one && " + git +
              "checkout -qb other && echo new > " + project_ + "/ADDED_ON_OTHER.md && " + git +
              "rm -q old-note.txt && " + git + "add -A && " + git + "commit -qm two && " + git +
              "checkout -q main");
    for (const char* d : {".kavoi/requests/alice", ".kavoi/requests/bob", ".kavoi/run/alice/tmp"})
      fs::create_directories(p / d);
    put(p / ".kavoi/live-state.json", "{}");
  }

  // The plan of alice with `grants` on the project and `handled` restricted.
  domain::SandboxPlan plan(std::vector<domain::PathGrant> grants, std::uint8_t handled) const {
    domain::SandboxPlan plan;
    plan.root = project_;
    plan.grants = std::move(grants);
    plan.handled = {handled};
    domain::confine_agent(
        plan, {{project_ + "/.kavoi/requests/alice", project_ + "/.kavoi/run/alice/tmp"},
               {project_ + "/.kavoi/run/alice"}});
    return plan;
  }

  // Runs each check in a confined shell; a check's line says whether its
  // command succeeded.
  std::map<std::string, bool> run(const domain::SandboxPlan& plan,
                                  const std::vector<std::pair<std::string, std::string>>& checks,
                                  bool private_view) const {
    std::string script;
    for (const auto& [name, command] : checks)
      script += "if (" + command + ") >/dev/null 2>&1; then echo '" + name + " yes'; else echo '" +
                name + " no'; fi\n";
    SpawnLine line;
    line.program = "/bin/sh";
    line.args = {"-c", script};
    line.cwd = project_;
    line.sandbox = plan;
    ChildOptions options;
    options.null_stdin = true;
    options.keep_stderr = true;
    auto ran = run_child(line, options, std::make_shared<LandlockSandbox>(private_view));
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
    std::map<std::string, bool> out;
    if (!ran) return out;
    for (const std::string& l : ran->lines) {
      const auto space = l.rfind(' ');
      if (space != std::string::npos) out[l.substr(0, space)] = l.substr(space + 1) == "yes";
    }
    return out;
  }

  testing::TempDir base_;
  std::string project_;
};

struct RootCheck {
  std::string name;
  std::string command;
  bool with_view;   // allowed with a private view
  bool with_split;  // allowed where the kernel gives none
};

// Run from the project root; `sub/` is an ordinary subfolder.
const std::vector<RootCheck>& write_checks() {
  static const std::vector<RootCheck> checks = {
      {"create in sub", "echo x > sub/new.txt", true, true},
      {"create at root", "echo x > new.txt", true, false},
      {"swap file at root", "echo x > .README.md.swp", true, false},
      {"save by rename at root", "echo b > README.md.tmp && mv README.md.tmp README.md", true,
       false},
      {"save by rename in sub", "echo b > sub/f.tmp && mv sub/f.tmp sub/file.txt", true, true},
      // mv copies where the kernel refuses a move; ln has no such way out.
      {"link into another folder", "mkdir sub/a sub/b && echo x > sub/a/f && ln sub/a/f sub/b/f",
       true, true},
      {"sed -i at root", "sed -i s/line/LINE/ README.md", true, false},
      {"sed -i in sub", "sed -i s/line/LINE/ sub/file.txt", true, true},
      {"remove at root", "rm old-note.txt", true, false},
      {"remove in sub", "rm sub/old.txt", true, true},
      {"append at root", "echo more >> README.md", true, true},
      {"own request folder", "echo {} > .kavoi/requests/alice/r.json", true, true},
      {"own temporary folder", "echo x > .kavoi/run/alice/tmp/t", true, true},
      {"read .kavoi", "cat .kavoi/live-state.json", true, true},
      {"write .kavoi", "echo x > .kavoi/live-state.json", false, false},
      {"create in .kavoi", "echo x > .kavoi/new", false, false},
      {"other agent folder", "echo {} > .kavoi/requests/bob/r.json", false, false},
      {"make a request folder", "mkdir .kavoi/requests/carol", false, false},
      {"move other agent folder", "mv .kavoi/requests/bob sub/bob", false, false},
      {"remove .kavoi", "rm -rf .kavoi", false, false},
      {"move .kavoi away", "mv .kavoi sub/k", false, false},
  };
  return checks;
}

TEST_F(ConfinedProject, WorksAtTheRootAsInASubfolderWhileKavoiStaysReadOnly) {
  for (const bool view : {true, false}) {
    if (view && !PrivateView::available()) {
      ADD_FAILURE() << "user namespaces are refused here; only the split is checked";
      continue;
    }
    make_project(view ? "with-view" : "with-split");
    std::vector<std::pair<std::string, std::string>> commands;
    for (const RootCheck& c : write_checks()) commands.emplace_back(c.name, c.command);
    const auto got =
        run(plan({{project_, {PathAccess::kWrite}}}, PathAccess::kWrite), commands, view);
    for (const RootCheck& c : write_checks()) {
      ASSERT_TRUE(got.contains(c.name)) << c.name;
      EXPECT_EQ(got.at(c.name), view ? c.with_view : c.with_split)
          << (view ? "private view: " : "split: ") << c.name;
    }
    EXPECT_TRUE(fs::exists(fs::path(project_) / ".kavoi/requests/bob"));
    EXPECT_FALSE(fs::exists(fs::path(project_) / ".kavoi/requests/bob/r.json"));
    EXPECT_TRUE(fs::exists(fs::path(project_) / ".kavoi/live-state.json"));
  }
}

// The agent program's shared folder and file outside the project (Claude
// Code's ~/.claude and ~/.claude.json) replaced by its own: of the shared
// folder only the kept paths are there, the user's setup read-only (a link
// of the user's followed) and its own transcript folder writable; the rest
// is its own folder's, with a view, and nothing at all without one. Its own
// file is read and written in place, never replaced.
TEST_F(ConfinedProject, ASubstituteKeepsOnlyWhatItNames) {
  const std::string home = base_.path() + "/home";
  const std::string claude = home + "/.claude";
  const std::string own = project_ + "/.kavoi/run/alice";
  struct Check {
    std::string name;
    std::string command;
    bool with_view, without_view;
  };
  const std::vector<Check> checks = {
      {"read the user settings", "grep -q SETTING " + claude + "/settings.json", true, true},
      {"read the user memory through its link", "grep -q DOTFILE " + claude + "/CLAUDE.md", true, true},
      {"read the user commands", "grep -q COMMAND " + claude + "/commands/c.md", true, true},
      {"read the prompt history", "grep -q HISTORY " + claude + "/history.jsonl", false, false},
      {"read another project transcript",
       "grep -q OTHER " + claude + "/projects/other/s.jsonl", false, false},
      {"read its own file", "grep -q COPY " + home + "/.claude.json", true, false},
      {"read the user file", "grep -q USER_JSON " + home + "/.claude.json", false, false},
      {"change the user settings", "echo x >> " + claude + "/settings.json", false, false},
      {"add a command", "echo x > " + claude + "/commands/new.md", false, false},
      {"write its own transcripts", "echo x > " + claude + "/projects/mine/s.jsonl", true, true},
      {"make state of its own", "mkdir -p " + claude + "/todos && echo x > " + claude + "/todos/t",
       true, false},
      {"replace its own file",
       "echo '{}' > " + home + "/.claude.json.tmp && mv " + home + "/.claude.json.tmp " + home +
           "/.claude.json",
       false, false},
      {"write its own file in place", "echo '{\"own\":1}' > " + home + "/.claude.json", true, false},
  };
  for (const bool view : {true, false}) {
    if (view && !PrivateView::available()) {
      ADD_FAILURE() << "user namespaces are refused here; only Landlock is checked";
      continue;
    }
    fs::remove_all(base_.path() + "/home");
    fs::remove_all(own + "/claude-state");
    put(claude + "/settings.json", "SETTING\n");
    put(claude + "/commands/c.md", "COMMAND\n");
    put(claude + "/history.jsonl", "HISTORY\n");
    put(claude + "/projects/other/s.jsonl", "OTHER\n");
    put(base_.path() + "/home/dotfiles/CLAUDE.md", "DOTFILE\n");
    fs::create_symlink("../dotfiles/CLAUDE.md", claude + "/CLAUDE.md");
    put(home + "/.claude.json", "{\"USER_JSON\":1}\n");
    put(own + "/claude.json", "{\"COPY\":1}\n");
    fs::create_directories(own + "/claude-state");
    domain::SandboxPlan p =
        plan({{project_, {PathAccess::kWrite}}}, PathAccess::kRead | PathAccess::kWrite);
    domain::substitute_shared(p, {claude,
                                  own + "/claude-state",
                                  {{"settings.json", false},
                                   {"CLAUDE.md", false},
                                   {"commands", false},
                                   {"agents", false},
                                   {"projects/mine", true}},
                                  false});
    domain::substitute_shared(p, {home + "/.claude.json", own + "/claude.json", {}, true});
    std::vector<std::pair<std::string, std::string>> commands;
    for (const Check& c : checks) commands.emplace_back(c.name, c.command);
    const auto got = run(p, commands, view);
    for (const Check& c : checks) {
      ASSERT_TRUE(got.contains(c.name)) << c.name;
      EXPECT_EQ(got.at(c.name), view ? c.with_view : c.without_view)
          << (view ? "private view: " : "Landlock alone: ") << c.name;
    }
    const auto text = [](const std::string& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(text(claude + "/settings.json"), "SETTING\n");
    EXPECT_EQ(text(home + "/.claude.json"), "{\"USER_JSON\":1}\n");
    EXPECT_FALSE(fs::exists(claude + "/commands/new.md"));
    EXPECT_FALSE(fs::exists(claude + "/todos"));
    EXPECT_EQ(text(claude + "/projects/mine/s.jsonl"), "x\n");
    EXPECT_EQ(text(own + "/claude.json"), view ? "{\"own\":1}\n" : "{\"COPY\":1}\n");
    EXPECT_EQ(fs::exists(own + "/claude-state/todos/t"), view);
    // A kept path missing from the user's folder is not made there.
    EXPECT_FALSE(fs::exists(claude + "/agents"));
  }
}

TEST_F(ConfinedProject, GitChecksOutABranchThatAddsAndRemovesRootFiles) {
  if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  const auto got = run(plan({{project_, {PathAccess::kWrite}}}, PathAccess::kWrite),
                       {{"checkout other", "git checkout -q other"},
                        {"added", "test -f ADDED_ON_OTHER.md"},
                        {"removed", "test ! -e old-note.txt"},
                        {"clean", "test -z \"$(git status --porcelain)\""},
                        {"back", "git checkout -q main && test -f old-note.txt"}},
                       true);
  for (const char* name : {"checkout other", "added", "removed", "clean", "back"})
    EXPECT_TRUE(got.contains(name) && got.at(name)) << name;
}

TEST_F(ConfinedProject, ARightNoGrantBringsInStaysFreeEverywhere) {
  if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  // Reading restricted to the project and the system; writing left free.
  std::vector<domain::PathGrant> grants = {{project_, {PathAccess::kRead}}};
  const auto got = run(plan(std::move(grants), PathAccess::kRead),
                       {{"beside the project", "echo x > ../beside.txt"},
                        {"at the root", "echo x > new.txt"},
                        {"other agent folder", "echo {} > .kavoi/requests/bob/r.json"}},
                       true);
  EXPECT_TRUE(got.at("beside the project"));
  EXPECT_TRUE(got.at("at the root"));
  EXPECT_FALSE(got.at("other agent folder"));
  EXPECT_TRUE(fs::exists(base_.path() + "/beside.txt"));
}

TEST_F(ConfinedProject, TheSplitSaysWhatItCannotGrant) {
  const auto with_split =
      LandlockSandbox(false).prepare(plan({{project_, {PathAccess::kWrite}}}, PathAccess::kWrite));
  ASSERT_TRUE(with_split) << with_split.error().message();
  ASSERT_TRUE(std::holds_alternative<domain::SandboxDegraded>(with_split->status()));
  // The project is a git repository: what git runs later stays writable.
  EXPECT_EQ(std::get<domain::SandboxDegraded>(with_split->status()).note,
            std::string(kSplitNote) + "; " + std::string(kRunLaterNote));
  if (!PrivateView::available()) return;
  const auto with_view =
      LandlockSandbox().prepare(plan({{project_, {PathAccess::kWrite}}}, PathAccess::kWrite));
  ASSERT_TRUE(with_view) << with_view.error().message();
  EXPECT_TRUE(std::holds_alternative<domain::SandboxEnforced>(with_view->status()));
}

TEST_F(ConfinedProject, AKavoiThatIsALinkIsRefusedNotBound) {
  if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  fs::rename(fs::path(project_) / ".kavoi", base_.path() + "/elsewhere");
  fs::create_directory_symlink(base_.path() + "/elsewhere", fs::path(project_) / ".kavoi");
  const auto prepared =
      LandlockSandbox().prepare(plan({{project_, {PathAccess::kWrite}}}, PathAccess::kWrite));
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().message().find(".kavoi read-only"), std::string::npos)
      << prepared.error().message();
}

// A user's deny rules, compiled and confined as a launch does, take out
// their own trees and nothing else: the agent reads and writes the rest of
// its project and git works, whatever the fallback.
class DenyRules : public ConfinedProject {
 protected:
  void SetUp() override {
    ConfinedProject::SetUp();
    if (IsSkipped()) return;
    if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
    const fs::path p = project_;
    put(p / "src/main.c", "int main;\n");
    put(p / "src/lib/util.c", "int util;\n");
    put(p / "secrets/key", "TOPSECRET\n");
    put(p / "secrets/public/readme", "TOPSECRET\n");
    put(p / ".env", "TOPSECRET\n");
    put(p / "sub/.env", "TOPSECRET\n");
    put(p / "server.pem", "TOPSECRET\n");
    fs::create_directory_symlink("../secrets", p / "sub/peek");
    run_shell("git -C " + project_ + " add -A && git -C " + project_ +
              " -c user.name=t -c user.email=t@t commit -qm three");
  }

  // Alice's plan as a launch confines it, git's own configuration read.
  domain::SandboxPlan compiled(std::vector<domain::PermissionRule> rules,
                               domain::Posture fallback) {
    auto plan = domain::compile_sandbox_plan(
        domain::EffectivePermissions{std::move(rules), fallback}, project_);
    const char* home = std::getenv("HOME");
    domain::confine_agent(
        *plan, {{project_ + "/.kavoi/requests/alice", project_ + "/.kavoi/run/alice/tmp"},
                {project_ + "/.kavoi/run/alice", std::string(home ? home : "/") + "/.gitconfig"}});
    return *plan;
  }
};

domain::PermissionRule rule(domain::Capability c, domain::Effect e, const char* glob) {
  return {c, e, {domain::Glob{glob}}, {}};
}

TEST_F(DenyRules, TakeOutTheirOwnTreeNotTheProject) {
  using domain::Capability;
  using domain::Effect;
  using domain::Posture;
  const auto read_deny = [](const char* g) { return rule(Capability::Read, Effect::Deny, g); };
  const auto read_allow = [](const char* g) { return rule(Capability::Read, Effect::Allow, g); };
  const auto write_allow = [](const char* g) { return rule(Capability::Write, Effect::Allow, g); };
  const auto write_deny = [](const char* g) { return rule(Capability::Write, Effect::Deny, g); };
  // Each check's command succeeds exactly when the agent can do it.
  const std::vector<std::pair<std::string, std::string>> checks = {
      {"root file", "grep -q line README.md"},
      {"subfolder file", "grep -q main src/main.c"},
      {"denied tree", "grep -q TOPSECRET secrets/key"},
      {"denied tree listed", "ls secrets | grep -q key"},
      {"through a link", "grep -q TOPSECRET sub/peek/key"},
      {"root .env", "grep -q TOPSECRET .env"},
      {"sub .env", "grep -q TOPSECRET sub/.env"},
      {"git status", "git status --porcelain"},
      {"git log", "git log --oneline | grep -q three"},
      {"write src", "echo x >> src/main.c"},
      {"write denied tree", "echo x > secrets/new"},
      {"create at root", "echo x > new.txt"},
  };
  struct Row {
    std::string name;
    std::vector<domain::PermissionRule> rules;
    Posture fallback;
    std::set<std::string> allowed;  // the checks that succeed; the others fail
  };
  const std::set<std::string> everything_but_secrets = {"root file", "subfolder file", "root .env",
                                                        "sub .env",  "git status",     "git log",
                                                        "write src", "create at root"};
  const Row rows[] = {
      {"fallback allow; read deny secrets/**",
       {read_deny("secrets/**")},
       Posture::Allow,
       everything_but_secrets},
      {"fallback ask; read deny secrets/**; write allow src/**",
       {read_deny("secrets/**"), write_allow("src/**")},
       Posture::Ask,
       {"root file", "subfolder file", "root .env", "sub .env", "git status", "git log",
        "write src"}},
      {"fallback deny; read allow **; read deny secrets/**; write allow src/**",
       {read_allow("**"), read_deny("secrets/**"), write_allow("src/**")},
       Posture::Deny,
       {"root file", "subfolder file", "root .env", "sub .env", "git status", "git log",
        "write src"}},
      {"a denied file glob",
       {read_deny("**/.env")},
       Posture::Allow,
       {"root file", "subfolder file", "denied tree", "denied tree listed", "through a link",
        "git status", "git log", "write src", "write denied tree", "create at root"}},
      {"a deny above an allow",
       {read_deny("src/**"), read_allow("src/lib/**"), read_allow("README.md")},
       Posture::Ask,
       {"root file", "write denied tree", "create at root"}},
      {"a deny with fallback deny",
       {read_allow("**"), write_allow("**"), read_deny("secrets/**")},
       Posture::Deny,
       everything_but_secrets},
      {"a write deny keeps its tree read-only",
       {write_deny("src/**")},
       Posture::Allow,
       {"root file", "subfolder file", "denied tree", "denied tree listed", "through a link",
        "root .env", "sub .env", "git status", "git log", "write denied tree", "create at root"}},
  };
  for (const Row& row : rows) {
    const auto got = run(compiled(row.rules, row.fallback), checks, true);
    for (const auto& [name, command] : checks) {
      ASSERT_TRUE(got.contains(name)) << row.name << ": " << name;
      EXPECT_EQ(got.at(name), row.allowed.contains(name)) << row.name << ": " << name;
    }
  }
  // What the agent was refused never reached the real files.
  std::ifstream key(fs::path(project_) / "secrets/key");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(key), {}), "TOPSECRET\n");
}

TEST_F(DenyRules, WhatIsNotThereIsLeftToTheProgramAndALinkNamedIsRefused) {
  using domain::Capability;
  using domain::Effect;
  // Nothing to carve: the launch goes on.
  const auto absent =
      LandlockSandbox().prepare(compiled({rule(Capability::Read, Effect::Deny, "missing/**"),
                                          rule(Capability::Read, Effect::Deny, "**/*.key")},
                                         domain::Posture::Allow));
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_TRUE(std::holds_alternative<domain::SandboxEnforced>(absent->status()));
  // A tree a rule names that is a link cannot be carved: the launch stops,
  // naming it.
  const auto link = LandlockSandbox().prepare(
      compiled({rule(Capability::Read, Effect::Deny, "sub/peek/**")}, domain::Posture::Allow));
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().message().find(project_ + "/sub/peek"), std::string::npos)
      << link.error().message();
}

TEST_F(DenyRules, WithoutAViewTheDenyDropsTheTreeAroundItAndSaysSo) {
  const auto plan = compiled({rule(domain::Capability::Read, domain::Effect::Deny, "secrets/**")},
                             domain::Posture::Allow);
  const auto prepared = LandlockSandbox(false).prepare(plan);
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_TRUE(std::holds_alternative<domain::SandboxDegraded>(prepared->status()));
  const std::string note = std::get<domain::SandboxDegraded>(prepared->status()).note;
  EXPECT_NE(note.find(kCarveNote), std::string::npos) << note;
  EXPECT_NE(note.find("it cannot read " + project_), std::string::npos) << note;
  const auto got =
      run(plan, {{"root file", "cat README.md"}, {"denied", "cat secrets/key"}}, false);
  EXPECT_FALSE(got.at("root file"));
  EXPECT_FALSE(got.at("denied"));
}

// A project as wide as an ordinary node_modules: 2,000 packages of 50
// folders each. The walk for a pattern must not hold a folder open per
// folder still to visit: at the usual desktop limit of 1,024 open files
// (set in a child, so that this process keeps its own) it carves the
// match deep inside.
TEST(PatternWalk, AHundredThousandFoldersWithinTheUsualOpenFileLimit) {
  // In memory where the machine offers it: the walk is under test, not the
  // disk.
  char dir_template[] = "/dev/shm/kavo-wide-XXXXXX";
  std::string root;
  if (::mkdtemp(dir_template) != nullptr) root = dir_template;
  testing::TempDir fallback;
  if (root.empty()) root = fallback.path();
  struct Remove {
    std::string path;
    ~Remove() {
      if (path.starts_with("/dev/shm/")) fs::remove_all(path);
    }
  } remove{root};
  const std::string project = root + "/proj";
  const fs::path modules = fs::path(project) / "node_modules";
  fs::create_directories(modules);
  for (int package = 0; package < 2000; ++package) {
    const std::string top = (modules / ("p" + std::to_string(package))).string();
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0) << top;
    for (int sub = 0; sub < 50; ++sub)
      ASSERT_EQ(::mkdir((top + "/d" + std::to_string(sub)).c_str(), 0755), 0);
  }
  put(modules / "p1999/d49/.env", "TOPSECRET\n");
  const auto plan = domain::compile_sandbox_plan(
      domain::EffectivePermissions{
          {rule(domain::Capability::Read, domain::Effect::Deny, "**/.env")},
          domain::Posture::Allow},
      project);
  ASSERT_TRUE(plan);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    auto view = PrivateView::prepare(*plan);
    if (!view) {
      std::fprintf(stderr, "%s\n", view.error().c_str());
      ::_exit(4);
    }
    const auto watched = view->watched();
    ::_exit(std::find(watched.begin(), watched.end(), "node_modules/p1999/d49") != watched.end()
                ? 0
                : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kavo::infrastructure
