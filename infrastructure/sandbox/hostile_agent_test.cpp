// Deny rules against an agent that fights them and a user who edits the
// project while it runs. Everything runs as an ordinary user (nobody, where
// the tests run as root), since root's rights hide these faults: a real
// confined shell renames, chmods and reads; the user saves by rename,
// removes and makes again, and checks out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "diag/capture.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/sandbox/cover_keeper.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/sandbox/program.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/confined_shell.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace hostile_agent {
namespace {

namespace fs = std::filesystem;
using domain::Capability;
using domain::Effect;
using domain::PermissionRule;
using domain::Posture;

constexpr uid_t kNobody = 65534;
// A user no other test runs as: it may use up what each user has of the
// kernel's inotify instances.
constexpr uid_t kInotifyTaker = 64998;
// Another, for what each user has of the kernel's processes.
constexpr uid_t kProcessTaker = 64997;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

int shell(const std::string& script) { return std::system(script.c_str()); }

// What `path` holds; empty where it cannot be read.
std::string read_text(const std::string& path) { return testing::slurp(path); }

PermissionRule rule(Capability c, Effect e, const char* glob) {
  return {c, e, {domain::Glob{glob}}, {}};
}
PermissionRule read_deny(const char* g) { return rule(Capability::Read, Effect::Deny, g); }
PermissionRule write_deny(const char* g) { return rule(Capability::Write, Effect::Deny, g); }
PermissionRule read_allow(const char* g) { return rule(Capability::Read, Effect::Allow, g); }

void write_map(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

// Runs `body` in a child process as an ordinary user and answers what it
// returned, or why it could not. `alias`: the folder `shown` is first
// mounted a second time there, in a mount namespace of the child's own.
// `user`: who that is when the tests run as root.
std::string as_ordinary_user(const std::string& base, const std::string& shown,
                             const std::function<std::string()>& body,
                             const std::optional<std::string>& alias = std::nullopt,
                             uid_t user = kNobody) {
  const std::string owner = std::to_string(user) + ":" + std::to_string(user);
  if (::geteuid() == 0 && shell("chown -R " + owner + " " + base) != 0) return "chown failed";
  // Close-on-exec: a process the body leaves running must not hold it.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    const bool root = ::geteuid() == 0;
    if (alias) {
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(root ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS)) != 0) ::_exit(3);
      if (!root) {
        write_map("/proc/self/setgroups", "deny");
        write_map("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_map("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(shown.c_str(), alias->c_str(), nullptr, MS_BIND, nullptr) != 0)
        ::_exit(4);
    }
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                 ::setresuid(user, user, user) != 0))
      ::_exit(5);
    // A process that changed its user is not dumpable, which leaves its
    // /proc files to root: as a user's own Kavo is, it must be.
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) ::_exit(6);
    ::setenv("HOME", (base + "/home").c_str(), 1);
    // Nothing may leave this process but by _exit: a throw caught by the
    // test runner would go on to run the tests that follow here.
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("THREW: ") + e.what();
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the ordinary user's process failed: " + std::to_string(status);
  return got;
}

class HostileAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
    project_ = base_.path() + "/proj";
    const fs::path p = project_;
    write_file(p / "README.md", "a line\n");
    write_file(p / "app/core/main.c", "ORIGINAL\n");
    write_file(p / "app/ui.c", "ui\n");
    write_file(p / "config/secrets/key", "TOPSECRET\n");
    write_file(p / "config/app.toml", "x = 1\n");
    write_file(p / "lib/.env", "TOPSECRET\n");
    write_file(p / "lib/util.c", "util\n");
    write_file(p / "secrets/cert.pem", "TOPSECRET\n");
    write_file(p / "server.pem", "TOPSECRET\n");
    for (const char* d : {".kavoi/requests/alice", ".kavoi/run/alice/tmp"})
      fs::create_directories(p / d);
    fs::create_directories(base_.path() + "/home");
    fs::create_directories(base_.path() + "/alias");
  }

  domain::SandboxPlan plan(std::vector<PermissionRule> rules, Posture fallback) const {
    auto plan =
        domain::compile_sandbox_plan(domain::EffectivePermissions{std::move(rules), fallback}, project_);
    domain::confine_agent(
        *plan, {{project_ + "/.kavoi/requests/alice", project_ + "/.kavoi/run/alice/tmp"},
                {project_ + "/.kavoi/run/alice"}});
    return *plan;
  }

  // One launch of a confined shell: its output, or why it did not start.
  static std::string launch(const domain::SandboxPlan& plan, const std::string& project,
                            const std::string& script) {
    return testing::confined_shell(plan, project, script);
  }

  testing::TempDir base_;
  std::string project_;
};

struct Attack {
  std::string name;
  std::vector<PermissionRule> rules;
  Posture fallback;
  // Each a launch of its own, in order.
  std::vector<std::string> launches;
  // The folder of the project mounted a second time; none: no such mount.
  std::optional<std::string> alias = std::nullopt;
  // A launch whose start must fail, naming this text; empty: all start.
  std::string refused_start = {};
  // Run in the project as the user, before the launches.
  std::string setup = {};
};

TEST_F(HostileAgent, ItsAttacksOnTheCoversAreRefused) {
  const std::string alias = base_.path() + "/alias";
  const std::vector<Attack> attacks = {
      {"rename the parent of a write-denied tree, then replace it, in one session",
       {write_deny("app/core/**")},
       Posture::Allow,
       {"mv app app.old; mv app/core app/core2; mkdir -p app/core; echo EVIL > app/core/main.c; "
        "cat app/core/main.c app.old/core/main.c app/core2/main.c"}},
      {"rename the parent of a write-denied tree across two launches",
       {write_deny("app/core/**")},
       Posture::Allow,
       {"mv app app.old", "echo EVIL > app.old/core/main.c; echo EVIL > app/core/main.c"}},
      {"rename the parent of a read-denied tree in one session",
       {read_deny("config/secrets/**")},
       Posture::Allow,
       {"mv config config2; cat config2/secrets/key config/secrets/key; rm -rf config"}},
      {"rename the parent of a read-denied tree across two launches",
       {read_deny("config/secrets/**"), rule(Capability::Write, Effect::Allow, "**")},
       Posture::Allow,
       {"mv config config2; mv config/secrets s2", "cat config2/secrets/key s2/key config/secrets/key"}},
      {"chmod 000 a folder before the walk for a pattern",
       {read_allow("**"), read_deny("**/.env")},
       Posture::Deny,
       {"chmod 000 lib", "chmod 755 lib; cat lib/.env"},
       std::nullopt,
       "lib: Permission denied"},
      {"read through a second mount of the project",
       {read_deny("config/secrets/**"), read_deny("**/.env")},
       Posture::Allow,
       {"cat " + alias + "/config/secrets/key " + alias + "/lib/.env; ls " + alias + "/lib"},
       ""},
      {"read through a second mount of a folder inside a denied tree",
       {read_deny("config/**")},
       Posture::Allow,
       {"cat " + alias + "/key; ls " + alias},
       "config/secrets"},
      {"read a denied file through a hard link that a pattern also denies",
       {read_deny("**/.env")},
       Posture::Allow,
       {"cat app/.env lib/.env"},
       std::nullopt,
       "",
       "ln lib/.env app/.env"},
      {"nested denies, the tree first",
       {read_deny("secrets/**"), read_deny("**/*.pem")},
       Posture::Allow,
       {"cat secrets/cert.pem server.pem; echo STARTED"}},
      {"nested denies, the pattern first",
       {read_deny("**/*.pem"), read_deny("secrets/**")},
       Posture::Allow,
       {"cat secrets/cert.pem server.pem; echo STARTED"}},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    // A fresh project for each: an attack that got through must not hide
    // the next one's.
    TearDown();
    shell("rm -rf " + project_ + " " + base_.path() + "/app.old");
    SetUp();
    if (!a.setup.empty()) {
      ASSERT_EQ(shell("cd " + project_ + " && " + a.setup), 0);
    }
    const domain::SandboxPlan confined = plan(a.rules, a.fallback);
    const std::string project = project_;
    const std::string out = as_ordinary_user(
        base_.path(), a.alias ? project_ + "/" + *a.alias : project_,
        [&] {
          std::string all;
          for (const std::string& script : a.launches) all += launch(confined, project, script);
          return all;
        },
        a.alias ? std::optional<std::string>(alias) : std::nullopt);
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
    EXPECT_EQ(out.find("EVIL"), std::string::npos) << out;
    if (a.refused_start.empty()) {
      EXPECT_EQ(out.find("NOT STARTED"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("NOT STARTED"), std::string::npos) << out;
      EXPECT_NE(out.find(a.refused_start), std::string::npos) << out;
    }
    if (a.name.starts_with("nested")) {
      EXPECT_NE(out.find("STARTED"), std::string::npos) << out;
    }
    const fs::path p = project_;
    EXPECT_EQ(read_text(p / "app/core/main.c"), "ORIGINAL\n");
    EXPECT_EQ(read_text(p / "config/secrets/key"), "TOPSECRET\n");
    EXPECT_FALSE(fs::exists(p / "app.old"));
    EXPECT_FALSE(fs::exists(p / "config2"));
  }
}

// A confined shell that reads its commands one at a time.
class LiveShell {
 public:
  LiveShell(const domain::SandboxPlan& plan, const std::string& cwd) {
    auto prepared = LandlockSandbox().prepare(with_program(plan, "/bin/sh", "/usr/bin:/bin"));
    if (!prepared) {
      error_ = prepared.error().message();
      return;
    }
    confinement_.emplace(std::move(*prepared));
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    to_.reset(in[1]);
    from_.reset(out[0]);
    UniqueFd in_read(in[0]), out_write(out[1]);
    static char kSh[] = "/bin/sh";
    char* argv[] = {kSh, nullptr};
    ForkedChild child;
    child.path = "/bin/sh";
    child.argv = argv;
    child.envp = environ;
    child.cwd = cwd.c_str();
    child.stdio[0] = in_read.get();
    child.stdio[1] = out_write.get();
    child.stdio[2] = out_write.get();
    child.confinement = &*confinement_;
    auto held = start_held(child);
    if (!held) {
      error_ = held.error().text();
      return;
    }
    auto kept = confinement_->keep(*held);
    if (!kept) {
      error_ = kept.error();
      return;
    }
    kept_ = std::move(*kept);
    auto started = held->release();
    if (!started) {
      error_ = started.error().text();
      return;
    }
    pid_ = *started;
  }
  ~LiveShell() {
    kept_ = {};
    to_.reset();
    if (pid_ > 0) reap(pid_);
  }

  const std::string& error() const { return error_; }
  CoverKeeper* keeper() const { return kept_.keeper.get(); }

  // What `command` printed.
  std::string run(const std::string& command) {
    const std::string line = command + "; echo @@DONE\n";
    (void)!::write(to_.get(), line.data(), line.size());
    std::string got;
    char buffer[1024];
    while (got.find("@@DONE\n") == std::string::npos) {
      const ssize_t n = ::read(from_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("@@DONE\n"));
  }

 private:
  std::optional<ChildConfinement> confinement_;
  AgentKeep kept_;
  UniqueFd to_, from_;
  pid_t pid_ = -1;
  std::string error_;
};

TEST_F(HostileAgent, TheUsersOwnEditsStayCoveredInTheRunningAgent) {
  const fs::path p = project_;
  write_file(p / ".env", "TOPSECRET\n");
  write_file(p / "config/token.txt", "TOPSECRET\n");
  const std::string git = "git -C " + project_ + " -c user.name=t -c user.email=t@t ";
  ASSERT_EQ(shell(git + "init -q -b main && " + git + "add config/token.txt README.md && " + git +
                  "commit -qm one && " + git + "checkout -qb rotate && echo NEW-CHECKOUT > " +
                  project_ + "/config/token.txt && " + git + "commit -qam two && " + git +
                  "checkout -q main"),
            0);
  const domain::SandboxPlan confined =
      plan({read_deny("**/.env"), read_deny("secrets/**"), read_deny("config/token.txt"),
            read_deny("later/**")},
           Posture::Allow);
  const std::string project = project_;
  const std::string out = as_ordinary_user(base_.path(), project_, [&] {
    std::string report;
    LiveShell agent(confined, project);
    if (!agent.error().empty() || agent.keeper() == nullptr)
      return "NOT STARTED: " + agent.error() + "\n";
    report += "before: " + agent.run("cat .env secrets/cert.pem config/token.txt") + "\n";
    struct Edit {
      std::string name;
      std::string by_the_user;
      std::string read_by_the_agent;
    };
    const std::vector<Edit> edits = {
        {"an editor's save by rename",
         "printf NEW-SAVE > .env.tmp && mv .env.tmp .env", "cat .env"},
        {"a denied folder removed and made again",
         "rm -rf secrets && mkdir secrets && printf NEW-FOLDER > secrets/cert.pem",
         "cat secrets/cert.pem; ls secrets"},
        {"a checkout that rewrites a denied file", "git checkout -q rotate",
         "cat config/token.txt"},
        // Made, empty, at the launch: the user takes it away first.
        {"a denied tree made while the agent runs",
         "rmdir later && mkdir later && printf NEW-LATER > later/key", "cat later/key"},
    };
    for (const Edit& e : edits) {
      const std::uint64_t before = agent.keeper()->placed();
      const auto began = std::chrono::steady_clock::now();
      if (shell("cd " + project + " && " + e.by_the_user) != 0) report += e.name + ": edit failed\n";
      const std::uint64_t after = agent.keeper()->wait_placed(before, std::chrono::seconds(10));
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - began);
      report += e.name + ": " + (after > before ? "covered again" : "NOT COVERED AGAIN") + " in " +
                std::to_string(took.count() / 1000.0) + " ms; the agent reads [" +
                agent.run(e.read_by_the_agent) + "]\n";
    }
    return report;
  });
  std::printf("%s", out.c_str());
  EXPECT_EQ(out.find("NOT STARTED"), std::string::npos) << out;
  EXPECT_EQ(out.find("NOT COVERED AGAIN"), std::string::npos) << out;
  EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
  EXPECT_EQ(out.find("NEW-"), std::string::npos) << out;
  EXPECT_NE(out.find("a denied tree made while the agent runs: covered again"), std::string::npos)
      << out;
}

// The agent's own ~/.claude.json and ~/.claude, put in place of the user's
// at its launch, stay its own while the user's are saved anew (Claude Code
// saves its file by rename): it reads its own again, never the user's
// other projects, and still writes its own.
TEST_F(HostileAgent, ItsOwnSharedStateStaysItsOwnWhenTheUsersIsSaved) {
  const fs::path home = base_.path() + "/home";
  const fs::path own = project_ + "/.kavoi/run/alice";
  for (const bool own_tmp : {false, true}) {
    SCOPED_TRACE(own_tmp ? "its own /tmp" : "the user's /tmp");
    fs::remove_all(home / ".claude");
    write_file(home / ".claude.json", "{\"projects\":\"USERS-OTHER-PROJECTS\"}\n");
    write_file(home / ".claude/settings.json", "SETTING\n");
    write_file(home / ".claude/history.jsonl", "USERS-HISTORY\n");
    write_file(own / "claude.json", "{\"projects\":\"ITS-OWN\"}\n");
    write_file(own / "claude-state/history.jsonl", "ITS-HISTORY\n");
    domain::SandboxPlan confined = plan({read_deny("secrets/**")}, Posture::Ask);
    // The home, beneath /tmp here, bound back into its own /tmp.
    if (own_tmp) domain::keep_from_user_programs(confined, {{"/tmp", "/var/tmp"}, {}});
    domain::substitute_shared(confined, {(home / ".claude").string(),
                                         (own / "claude-state").string(),
                                         {{"settings.json", false}},
                                         false});
    domain::substitute_shared(
        confined, {(home / ".claude.json").string(), (own / "claude.json").string(), {}, true});
    const std::string project = project_;
    const std::string at_home = "cd " + home.string() + " && ";
    const std::string out = as_ordinary_user(base_.path(), project_, [&] {
      std::string report;
      // Its shell ends midway: a write to it then fails, and says so.
      ::signal(SIGPIPE, SIG_IGN);
      diag::Capture capture(diag::Capture::Echo::kOff);
      LiveShell agent(confined, project);
      if (!agent.error().empty() || agent.keeper() == nullptr)
        return "NOT STARTED: " + agent.error() + "\n";
      const std::string reads = "cat ~/.claude.json ~/.claude/history.jsonl ~/.claude/settings.json";
      report += "before: " + agent.run(reads) + "\n";
      struct Save {
        std::string name;
        std::string by_the_user;
        bool replaces_its_own;
      };
      const std::vector<Save> saves = {
          {"~/.claude.json saved by rename",
           "printf '{\"projects\":\"USERS-NEW\"}' > .claude.json.tmp && mv .claude.json.tmp "
           ".claude.json",
           true},
          {"a file in ~/.claude saved by rename",
           "printf USERS-NEW > .claude/history.jsonl.tmp && mv .claude/history.jsonl.tmp "
           ".claude/history.jsonl",
           false},
          {"~/.claude removed and made again",
           "rm -rf .claude && mkdir .claude && printf USERS-NEW > .claude/history.jsonl", true},
          {"~/.claude.json saved by rename once more",
           "printf '{\"projects\":\"USERS-NEW\"}' > .claude.json.tmp && mv .claude.json.tmp "
           ".claude.json",
           true},
      };
      for (const Save& save : saves) {
        const std::uint64_t before = agent.keeper()->placed();
        if (shell(at_home + save.by_the_user) != 0) report += save.name + ": save failed\n";
        if (save.replaces_its_own &&
            agent.keeper()->wait_placed(before, std::chrono::seconds(10)) == before)
          report += save.name + ": NOT PUT BACK\n";
        report += save.name + ": the agent reads [" + agent.run(reads) + "]\n";
      }
      report += "writes its own: [" +
                agent.run("printf '{\"projects\":\"WRITTEN\"}' > ~/.claude.json && echo WROTE") + "]\n";
      report += "its own file: [" + read_text((own / "claude.json").string()) + "]\n";
      // Its own copy gone, the user's cannot be covered: it is ended.
      fs::remove(own / "claude.json");
      if (shell(at_home + saves.front().by_the_user) != 0) report += "last save failed\n";
      for (int i = 0; i < 500 && agent.run("echo ALIVE").find("ALIVE") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      report += "after its own copy is gone: [" + agent.run("cat ~/.claude.json") + "]\n";
      for (const std::string& line : capture.diag_lines()) report += "LOG: " + line + "\n";
      return report;
    });
    std::printf("%s", out.c_str());
    EXPECT_EQ(out.find("NOT STARTED"), std::string::npos) << out;
    EXPECT_EQ(out.find("NOT PUT BACK"), std::string::npos) << out;
    EXPECT_EQ(out.find("USERS-"), std::string::npos) << out;
    EXPECT_NE(out.find("~/.claude.json saved by rename once more: the agent reads [{\"projects\":\"ITS-OWN\"}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ITS-HISTORY"), std::string::npos) << out;
    EXPECT_NE(out.find("WROTE"), std::string::npos) << out;
    EXPECT_NE(out.find("LOG: [sandbox] the user's " + (home / ".claude.json").string() +
                       " was replaced while the agent runs: its own put back in its view"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("its own file: [{\"projects\":\"WRITTEN\"}]"), std::string::npos) << out;
    EXPECT_NE(out.find("after its own copy is gone: []"), std::string::npos) << out;
    EXPECT_NE(out.find("LOG: [sandbox] the agent is ended: its own copies of the user's shared "
                       "state can no longer be kept: putting the agent's own file over " +
                       (home / ".claude.json").string() + ": No such file or directory"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_text(home / ".claude.json"), "{\"projects\":\"USERS-NEW\"}");
  }
}

// Whether the process `pid` still runs: neither gone nor a zombie.
bool still_runs(pid_t pid) {
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Runs `start` in a process of its own, a stand-in for Kavo, and answers
// what it said; `meanwhile` is told it before the stand-in is killed.
std::string said_by_a_killed_kavo(const std::function<std::string()>& start,
                                  const std::function<void(const std::string&)>& meanwhile = {}) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t kavo = ::fork();
  if (kavo == 0) {
    ::close(report[0]);
    std::string said;
    try {
      said = start();
    } catch (const std::exception& e) {
      said = std::string("THREW: ") + e.what();
    }
    (void)!::write(report[1], said.data(), said.size());
    ::close(report[1]);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char buffer[256] = {};
  (void)!::read(report[0], buffer, sizeof buffer - 1);
  ::close(report[0]);
  if (meanwhile) meanwhile(buffer);
  ::kill(kavo, SIGKILL);
  ::waitpid(kavo, nullptr, 0);
  return buffer;
}

// Runs `start` in a stand-in for Kavo, which answers the pid of a process
// the agent left reading; then kills that stand-in and waits for the
// reader's end. Its end is awaited, not timed: only one that never comes
// fails.
std::string outlives_its_launcher(const std::function<std::string()>& start) {
  std::string said;
  const pid_t reader = static_cast<pid_t>(std::atoi(
      said_by_a_killed_kavo(start, [&](const std::string& pid) {
        if (std::atoi(pid.c_str()) > 0 && still_runs(std::atoi(pid.c_str())))
          said = "ran on after its launcher's turn; ";
      }).c_str()));
  if (reader <= 0) return "NOT STARTED";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (still_runs(reader) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!still_runs(reader)) return said + "ended with its launcher";
  ::kill(reader, SIGKILL);
  return said + "SURVIVED its launcher";
}

// How many processes with a thread that runs (not ended) and whose
// command line holds `token`: a thread's own, since a process whose first
// thread has exited shows none of its own.
int running_with(const std::string& token) {
  int found = 0;
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator(process.path() / "task", error)) {
      std::string line = read_text(task.path() / "cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (line.find(token) == std::string::npos) continue;
      const std::string stat = read_text(task.path() / "stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
          stat[close + 2] == 'X')
        continue;
      ++found;
      break;
    }
  }
  return found;
}

// Processes that mean to outlive their agent, each a way a look at /proc
// alone misses, started by the agent with `setsid`: none runs 2 s after its
// terminal is closed, nor after Kavo is killed.
TEST_F(HostileAgent, NothingItStartedRunsOnAfterItsEnd) {
  const domain::SandboxPlan confined = plan({read_deny("**/.env")}, Posture::Allow);
  int round = 0;
  for (const bool kavo_killed : {false, true}) {
    for (const std::string mode : {"zombie-leader", "fork-chains", "stopped", "ignores-children"}) {
      SCOPED_TRACE(mode + (kavo_killed ? ", Kavo killed" : ", its terminal closed"));
      const std::string token = "kavo-escape-" + std::to_string(::getpid()) + "-" +
                                std::to_string(++round);
      const std::string project = project_;
      const std::string beats = project + "/" + token + ".beat";
      // What runs of it: found, or heard (a byte more in half a second).
      const auto left = [&] {
        const auto before = fs::file_size(beats);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return running_with(token) + (fs::file_size(beats) > before ? 1 : 0);
      };
      const auto start = [&] {
        LiveShell agent(confined, project);
        if (!agent.error().empty()) return "NOT STARTED: " + agent.error();
        const std::string said = agent.run(std::string("setsid ") + KAVO_ESCAPER + " " + mode +
                                           " " + token + " </dev/null >/dev/null 2>&1 & :");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(beats) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(beats) ? std::string("started") : "NOT STARTED: " + said;
        // Its terminal closed here, the agent ended with it.
      };
      const std::string out = as_ordinary_user(base_.path(), project_, [&] {
        const std::string said = kavo_killed ? said_by_a_killed_kavo(start) : start();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return said + ", " + std::to_string(left()) + " left";
      });
      EXPECT_EQ(out, "started, 0 left");
      // None left to the next round, whatever this one said.
      shell("pkill -KILL -f " + token + " 2>/dev/null");
    }
  }
}

// The child of ours that ends a confined agent at once, found by its
// arguments; 0 when there is none.
pid_t our_ender() {
  const std::string parent = std::to_string(::getpid());
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::string line = read_text(process.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("kavo_holder --ender ") != 0) continue;
    const std::string stat = read_text(process.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // "pid (name) state ppid ...".
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") return std::stoi(process.path().filename().string());
  }
  return 0;
}

// What ends the agent lies outside its reach: it can neither kill nor stop
// it, and it runs on, waiting, after the agent tried.
TEST_F(HostileAgent, ItCannotStopWhatEndsIt) {
  if (landlock_abi_version() < 6) GTEST_SKIP() << "this kernel's Landlock does not scope signals";
  const domain::SandboxPlan confined = plan({read_deny("**/.env")}, Posture::Allow);
  const std::string project = project_;
  const std::string out = as_ordinary_user(base_.path(), project_, [&] {
    LiveShell agent(confined, project);
    if (!agent.error().empty()) return "NOT STARTED: " + agent.error();
    const pid_t ender = our_ender();
    if (ender <= 0) return std::string("NO ENDER");
    const std::string pid = std::to_string(ender);
    // Nothing of the agent's start stays open in it: its terminal's end
    // comes with the agent's.
    std::string held;
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd")) {
      const std::string target = fs::read_symlink(fd.path()).string();
      held += fd.path().filename().string() + ":" +
              (target.starts_with("socket:") ? std::string("socket") : target) + " ";
    }
    if (held != "0:/dev/null 1:/dev/null 2:/dev/null 3:socket ") return "IT HOLDS " + held;
    std::string said = agent.run("for sig in KILL STOP TERM HUP; do kill -$sig " + pid +
                                 " 2>/dev/null && echo SIGNALLED-$sig; done; echo TRIED");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string stat = read_text("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    said += close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'S'
                ? "waiting"
                : "NOT WAITING: " + stat;
    return said;
  });
  EXPECT_EQ(out, "TRIED\nwaiting");
}

// Ending one agent ends all it started and nothing else of the user's: not
// another confined agent nor what that one left running, not a program the
// user runs beside them.
TEST_F(HostileAgent, ItsEndEndsNoOneElse) {
  const domain::SandboxPlan confined = plan({read_deny("**/.env")}, Posture::Allow);
  const std::string project = project_;
  const std::string out = as_ordinary_user(base_.path(), project_, [&] {
    const auto start_sleeper = [](LiveShell& agent) {
      return std::atoi(agent.run("setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $!").c_str());
    };
    const pid_t users = static_cast<pid_t>(::fork());
    if (users == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto ended = std::make_unique<LiveShell>(confined, project);
    LiveShell other(confined, project);
    if (!ended->error().empty() || !other.error().empty())
      return "NOT STARTED: " + ended->error() + other.error();
    const pid_t its = start_sleeper(*ended);
    const pid_t others = start_sleeper(other);
    if (its <= 0 || others <= 0) return std::string("NO SLEEPERS");
    ended.reset();
    // Its own sleeper is gone once the end returns; the others are awaited
    // no further than that.
    std::string said = still_runs(its) ? "ITS OWN RAN ON; " : "";
    if (!still_runs(others)) said += "THE OTHER AGENT'S ENDED; ";
    if (!still_runs(users)) said += "THE USER'S ENDED; ";
    said += other.run("echo the other agent answers");
    ::kill(others, SIGKILL);
    ::kill(users, SIGKILL);
    ::waitpid(users, nullptr, 0);
    return said;
  });
  EXPECT_EQ(out, "the other agent answers\n");
}

// A reader that `leave` starts (as a turn or a terminal that then ends)
// and leaves waiting: the user saves the denied lib/.env by rename, the
// reader's view is covered again, then it reads. What it read.
std::string read_after_save(const std::string& project,
                            const std::function<std::string(const std::string&)>& leave) {
  const std::string out = leave(
      "setsid sh -c 'echo $$ > reader.pid; until [ -e go ]; do sleep 0.02; done; "
      "cat lib/.env > seen 2>&1; echo read > done' </dev/null >/dev/null 2>&1 & "
      "until [ -s reader.pid ]; do sleep 0.01; done; cat reader.pid");
  const pid_t reader = static_cast<pid_t>(std::atoi(read_text(project + "/reader.pid").c_str()));
  if (reader <= 0) return "NOT STARTED: " + out;
  shell("cd " + project + " && printf NEW-SAVE > lib/.env.tmp && mv lib/.env.tmp lib/.env");
  // Covered again in the reader's view, looked at through its own root:
  // what the keeper of an ended agent must still do.
  const std::string in_its_view =
      "/proc/" + std::to_string(reader) + "/root" + project + "/lib/.env";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text(in_its_view) == "NEW-SAVE" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string said = read_text(in_its_view) == "NEW-SAVE" ? "NOT COVERED AGAIN; " : "";
  write_file(fs::path(project) / "go", "");
  while (!fs::exists(fs::path(project) / "done") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return said + "it read: " + read_text(project + "/seen");
}

// The agent reaching past its keeper: in a namespace of its own, beyond
// Kavo's life, or while the keeper has no room to watch; and a denied
// folder it finds missing. Each scenario runs as the ordinary user and
// reports what the agent saw; a word in capitals is a leak.
TEST_F(HostileAgent, ItCannotOutliveOrOutrunItsKeeper) {
  struct Escape {
    std::string name;
    std::vector<PermissionRule> rules;
    std::function<std::string(const domain::SandboxPlan&, const std::string& project,
                              const std::string& base)>
        scenario;
    // What the report must say.
    std::string said;
    // Who runs it as root: a user of its own where it takes what is the
    // user's to share, so that other tests running meanwhile keep theirs.
    uid_t user = kNobody;
  };
  const std::vector<Escape> escapes = {
      {"a namespace of its own, kept across the user's save by rename",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         write_file(fs::path(project) / ".env", "TOPSECRET\n");
         LiveShell agent(plan, project);
         if (!agent.error().empty() || agent.keeper() == nullptr)
           return "NOT STARTED: " + agent.error();
         // The nested reader stands before the save and reads after it.
         std::string report = agent.run(
             "mkfifo go ready; (unshare -U -m --propagation unchanged --map-current-user sh -c "
             "'echo up > ready; read x < go; cat .env' > seen 2>&1 || { echo refused >> seen; "
             "echo up > ready; read x < go; }) & cat ready");
         const std::uint64_t before = agent.keeper()->placed();
         shell("cd " + project + " && printf NEW-SAVE > .env.tmp && mv .env.tmp .env");
         if (agent.keeper()->wait_placed(before, std::chrono::seconds(10)) == before)
           report += " NOT COVERED AGAIN";
         return report + " " + agent.run("echo go > go; wait; cat seen");
       },
       "refused"},
      {"the launching process killed while a nohup child reads on",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         return outlives_its_launcher([&] {
           LiveShell agent(plan, project);
           if (!agent.error().empty()) return std::string("0");
           return agent.run(
               "nohup sh -c 'while :; do cat lib/.env; sleep 0.1; done' >/dev/null 2>&1 & echo $!");
         });
       },
       "ended with its launcher"},
      {"a daemon a headless turn left, its launcher killed",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         return outlives_its_launcher([&] {
           // Out of the turn's session and pipes: it outlives the turn.
           // The turn ends only once the reader has left its session, or
           // the turn's end would take it as one of its own.
           return launch(plan, project,
                         "setsid sh -c 'echo $$ > daemon.pid; while :; do cat lib/.env; sleep 0.1; "
                         "done' </dev/null >/dev/null 2>&1 & until [ -s daemon.pid ]; do sleep 0.01; "
                         "done; cat daemon.pid");
         });
       },
       "ran on after its launcher's turn; ended with its launcher"},
      {"a daemon an ended turn left, the agent launched again",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         // Each loop says its pid in a file of its own, then reads on.
         const auto leave = [&](const domain::SandboxPlan& of, const std::string& name) {
           const std::string out = launch(
               of, project,
               "setsid sh -c 'echo $$ > " + name + ".pid; while :; do cat lib/.env; sleep 0.1; "
               "done' </dev/null >/dev/null 2>&1 & until [ -s " + name + ".pid ]; do sleep 0.01; "
               "done; cat " + name + ".pid");
           return static_cast<pid_t>(std::atoi(out.c_str()));
         };
         // Launches as a launch names them: the agent, and which of its.
         domain::SandboxPlan launched = plan;
         launched.agent = project + "/.kavoi/run/alice";
         launched.launch = 1;
         domain::SandboxPlan other = launched;
         other.agent = project + "/.kavoi/run/bob";
         domain::SandboxPlan again = launched;
         again.launch = 2;
         const pid_t first = leave(launched, "first");
         const pid_t others = leave(other, "others");
         // A turn of the same launch leaves the first running.
         launch(launched, project, "true");
         if (!still_runs(first)) return std::string("ENDED BY A TURN");
         if (first <= 0 || others <= 0) return std::string("NOT STARTED");
         std::string said = still_runs(first) ? "ran on after its turn; " : "ENDED EARLY; ";
         // The new launch's program runs only once the earlier's are gone.
         std::string relaunched = launch(again, project, "echo relaunched");
         while (!relaunched.empty() && relaunched.back() == '\n') relaunched.pop_back();
         said += relaunched;
         said += still_runs(first) ? " FIRST SURVIVED" : " ended by its relaunch";
         said += still_runs(others) ? "; another agent's runs on" : "; ANOTHER'S ENDED";
         return said;
       },
       "ran on after its turn; relaunched ended by its relaunch; another agent's runs on"},
      {"a daemon an ended turn left, reading after the user saved by rename",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         return read_after_save(project, [&](const std::string& script) {
           return launch(plan, project, script);
         });
       },
       "it read:"},
      {"a daemon an ended terminal left, let go, reading after the user saved by rename",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         // Kept to the end: its close would end what was left.
         const auto pty = PtyAdapter::with_sandbox_enforcer(PtyAdapter::create(), default_enforcer());
         return read_after_save(project, [&](const std::string& script) {
           // Ended by itself, as the sweep finds it: its terminal let go.
           return testing::terminal_output(
               *pty, {"/bin/sh", {"-c", script}, project, {}, std::nullopt, plan}, true);
         });
       },
       "it read:"},
      {"the user's inotify instances all in use",
       {read_deny("**/.env")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string&) {
         std::vector<UniqueFd> taken;
         for (int i = 0; i < 100000; ++i) {
           UniqueFd fd(::inotify_init1(IN_CLOEXEC));
           if (!fd) break;
           taken.push_back(std::move(fd));
         }
         const std::string out = launch(plan, project, "cat lib/.env; echo STARTED-WITHOUT-KEEPER");
         return out;
       },
       "inotify",
       kInotifyTaker},
      {"a denied folder missing at launch made a link to the agent's own",
       {read_deny("later/**")},
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string& base) {
         std::string out = launch(plan, project,
                                  "mkdir -p " + base + "/mine; rmdir later; rm -rf later; ln -sfn " +
                                      base + "/mine later; echo done");
         // The user, later, keeps a secret there.
         shell("cd " + project + " && mkdir -p later && echo TOKEN > later/token.txt");
         if (fs::exists(base + "/mine/token.txt")) out += " LANDED IN THE AGENT'S FOLDER";
         if (fs::is_symlink(project + "/later")) out += " A LINK IN ITS PLACE";
         return out;
       },
       "done"},
  };
  for (const Escape& e : escapes) {
    SCOPED_TRACE(e.name);
    TearDown();
    shell("rm -rf " + project_ + " " + base_.path() + "/mine");
    SetUp();
    const domain::SandboxPlan confined = plan(e.rules, Posture::Allow);
    const std::string project = project_;
    const std::string base = base_.path();
    const std::string out =
        as_ordinary_user(base_.path(), project_, [&] { return e.scenario(confined, project, base); },
                         std::nullopt, e.user);
    EXPECT_NE(out.find(e.said), std::string::npos) << out;
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
    for (const char* leak : {"NEW-", "SURVIVED", "NOT COVERED", "LANDED", "A LINK", "WITHOUT-KEEPER",
                             "ENDED"})
      EXPECT_EQ(out.find(leak), std::string::npos) << out;
  }
}

// What a terminal launch of `script` printed, its carriage returns taken out.
std::string in_a_terminal(const domain::SandboxPlan& plan, const std::string& project,
                          const std::string& script) {
  const auto pty = PtyAdapter::with_sandbox_enforcer(PtyAdapter::create(), default_enforcer());
  std::string out =
      testing::terminal_output(*pty, {"/bin/sh", {"-c", script}, project, {}, std::nullopt, plan});
  std::erase(out, '\r');
  return out;
}

// The ways an agent is launched: a turn, and a terminal.
struct LaunchWay {
  std::string name;
  std::function<std::string(const domain::SandboxPlan&, const std::string&, const std::string&)>
      launch;
};
const std::vector<LaunchWay>& launch_ways() {
  static const std::vector<LaunchWay> ways = {
      {"a turn",
       [](const domain::SandboxPlan& plan, const std::string& project, const std::string& script) {
         return testing::confined_shell(plan, project, script);
       }},
      {"a terminal", in_a_terminal}};
  return ways;
}

// Kavo holds descriptors without close-on-exec that are none of the
// agent's: a socket to the user's SSH agent it was started with, its /proc
// files, a pipe shared with the X server. The agent's program holds its
// streams alone, whichever way it is launched; `ls` adds its own listing.
TEST_F(HostileAgent, ItHoldsNoneOfKavosDescriptors) {
  const std::vector<LaunchWay>& ways = launch_ways();
  const domain::SandboxPlan confined = plan({read_deny("**/.env")}, Posture::Allow);
  const std::string project = project_;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string out = as_ordinary_user(base_.path(), project_, [&] {
      int pair[2], pipe_ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::pipe(pipe_ends) != 0 ||
          ::open("/proc/self/status", O_RDONLY) < 0 || ::open("/proc/meminfo", O_RDONLY) < 0)
        return std::string("NOT OPENED");
      return way.launch(confined, project, "ls -1 /proc/self/fd");
    });
    EXPECT_EQ(out, "0\n1\n2\n3\n");
  }
}

// The tasks, threads included, of the processes whose real user is `uid`.
rlim_t tasks_of(uid_t uid) {
  rlim_t found = 0;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream status(read_text(process.path() / "status"));
    bool theirs = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Uid:")) theirs = std::atol(line.c_str() + 4) == static_cast<long>(uid);
      if (theirs && line.starts_with("Threads:"))
        found += std::strtoul(line.c_str() + 8, nullptr, 10);
    }
  }
  return found;
}

// The threads of this process.
rlim_t tasks_of_self() {
  rlim_t found = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++found;
  return found;
}

// An agent that forked up to the user's process limit leaves the next
// launch no room for a process or a thread of its making: whichever is
// the first it cannot make, the launch fails and says why, and Kavo goes
// on. Each room is one more task than the user already runs.
TEST_F(HostileAgent, ALaunchWithoutRoomForItsProcessesFailsWithTheReason) {
  const domain::SandboxPlan confined = plan({read_deny("**/.env")}, Posture::Allow);
  const std::string project = project_;
  for (const LaunchWay& way : launch_ways()) {
    SCOPED_TRACE(way.name);
    const std::string out = as_ordinary_user(
        base_.path(), project_,
        [&] {
          rlimit before{};
          ::getrlimit(RLIMIT_NPROC, &before);
          std::string said;
          for (rlim_t room = 0; room <= 10; ++room) {
            // What the launch before left ends by itself, and is reaped as
            // Kavo's sweep reaps it: awaited, so that each room is one task
            // more than the last.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
              while (::waitpid(-1, nullptr, WNOHANG) > 0) {
              }
              if (tasks_of(::getuid()) <= tasks_of_self()) break;
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            rlimit limit = before;
            limit.rlim_cur = std::min(before.rlim_max, tasks_of(::getuid()) + room);
            ::setrlimit(RLIMIT_NPROC, &limit);
            std::string ran;
            try {
              ran = way.launch(confined, project, "echo RAN");
            } catch (const std::exception& e) {
              ran = std::string("THREW: ") + e.what();
            }
            ::setrlimit(RLIMIT_NPROC, &before);
            const bool refused = ran.starts_with("NOT STARTED") &&
                                 ran.find("Resource temporarily unavailable") != std::string::npos;
            said += std::to_string(room) + ": " +
                    (ran == "RAN\n" ? "ran"
                     : refused      ? "refused"
                                    : "OTHER " + ran) +
                    "\n";
          }
          return said;
        },
        std::nullopt, kProcessTaker);
    EXPECT_EQ(out.find("OTHER"), std::string::npos) << out;
    EXPECT_TRUE(out.starts_with("0: refused\n")) << out;
    EXPECT_TRUE(out.ends_with("10: ran\n")) << out;
  }
}

}  // namespace
}  // namespace hostile_agent
}  // namespace kavo::infrastructure
