// Deny rules against an agent that fights them and a user who edits the
// project while it runs. Everything runs as an ordinary user (nobody, where
// the tests run as root), since root's rights hide these faults: a real
// confined shell renames, chmods and reads; the user saves by rename,
// removes and makes again, and checks out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "infrastructure/child.hpp"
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

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int shell(const std::string& script) { return std::system(script.c_str()); }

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
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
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
    text = body();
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
    EXPECT_EQ(read_file(p / "app/core/main.c"), "ORIGINAL\n");
    EXPECT_EQ(read_file(p / "config/secrets/key"), "TOPSECRET\n");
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
    auto kept = confinement_->keep(held->pid());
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

// Whether the process `pid` still runs: neither gone nor a zombie.
bool still_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Runs `start` in a process of its own, a stand-in for Kavo, which answers
// the pid of a process the agent left reading; then kills that stand-in
// and waits for the reader's end. Its end is awaited, not timed: only one
// that never comes fails.
std::string outlives_its_launcher(const std::function<std::string()>& start) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t kavo = ::fork();
  if (kavo == 0) {
    ::close(report[0]);
    const std::string pid = start();
    (void)!::write(report[1], pid.data(), pid.size());
    ::close(report[1]);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char buffer[32] = {};
  const ssize_t got = ::read(report[0], buffer, sizeof buffer - 1);
  ::close(report[0]);
  const pid_t reader = got > 0 ? static_cast<pid_t>(std::atoi(buffer)) : 0;
  std::string said;
  if (reader > 0 && still_runs(reader)) said = "ran on after its launcher's turn; ";
  ::kill(kavo, SIGKILL);
  ::waitpid(kavo, nullptr, 0);
  if (reader <= 0) return "NOT STARTED";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (still_runs(reader) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!still_runs(reader)) return said + "ended with its launcher";
  ::kill(reader, SIGKILL);
  return said + "SURVIVED its launcher";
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
    for (const char* leak : {"NEW-", "SURVIVED", "NOT COVERED", "LANDED", "A LINK", "WITHOUT-KEEPER"})
      EXPECT_EQ(out.find(leak), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace hostile_agent
}  // namespace kavo::infrastructure
