#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/open_file_limit.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/model_server/managed_process.hpp"
#include "infrastructure/plugin/mcp_supervisor.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/session/process.hpp"
#include "domain/permission/sandbox.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/testing/confined_shell.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

extern char** environ;

namespace kavo::infrastructure {
namespace {

// Each stream not given must be /dev/null in the child, never a closed
// number: the shell exits 10 + the first stream that is neither /dev/null
// nor a pipe, then writes to both outputs, which fails on a closed one.
TEST(StartForked, AStreamNotGivenIsDevNull) {
  struct Case {
    const char* name;
    bool output_given;
    const char* expected_output;
  };
  const Case cases[] = {
      {"none given", false, ""},
      {"output given, error not", true, "out\n"},
  };
  static char kSh[] = "/bin/sh";
  static char kC[] = "-c";
  static char kScript[] =
      "for i in 0 1 2; do case $(readlink /proc/$$/fd/$i) in /dev/null|pipe:*) ;; *) exit "
      "$((10 + i));; esac; done; echo out && echo err >&2";
  char* argv[] = {kSh, kC, kScript, nullptr};
  for (const auto& c : cases) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    UniqueFd out_read(out[0]), out_write(out[1]);
    ForkedChild child;
    child.path = kSh;
    child.argv = argv;
    child.envp = environ;
    if (c.output_given) child.stdio[1] = out_write.get();
    auto pid = start_forked(child);
    ASSERT_TRUE(pid) << c.name << ": " << pid.error().text();
    out_write.reset();
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(out_read.get(), buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    const ChildEnd end = reap(*pid);
    ASSERT_TRUE(WIFEXITED(end.wait_status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(end.wait_status), 0) << c.name;
    EXPECT_EQ(got, c.expected_output) << c.name;
  }
}

// However it is held (a fork of ours, or, confined, our memory's sharer
// become the held start), the program runs only once released, and not at
// all when dropped; an exec that fails names the program.
TEST(StartHeld, TheProgramRunsOnlyOnceReleased) {
  enum class Then { Release, Drop };
  struct Case {
    const char* name;
    const char* path;
    Then then;
    int exit_code;  // -1: the release fails
  };
  const Case cases[] = {
      {"released", "/bin/sh", Then::Release, 0},
      {"dropped", "/bin/sh", Then::Drop, 127},
      {"released, the program missing", "/nonexistent/sh", Then::Release, -1},
  };
  const testing::TempDir dir(testing::outside_temp());
  const std::string marker = dir.path() + "/made-before-release";
  const std::string ran = dir.path() + "/ran";
  // Confined, by a rule set alone and in a view of its own (a denied
  // folder hidden in it).
  domain::SandboxPlan ruled;
  ruled.root = dir.path();
  ruled.handled.bits = domain::PathAccess::kWrite;
  ruled.grants = {{dir.path(), {domain::PathAccess::kWrite}}};
  std::filesystem::create_directories(dir.path() + "/secret");
  const auto viewed = domain::compile_sandbox_plan(
      domain::EffectivePermissions{{{domain::Capability::Read, domain::Effect::Deny,
                                     {domain::Glob{"secret/**"}}, {}}},
                                   domain::Posture::Allow},
      dir.path());
  ASSERT_TRUE(viewed);
  struct Holding {
    const char* name;
    std::optional<domain::SandboxPlan> plan;
  };
  const Holding holdings[] = {{"forked", std::nullopt}, {"ruled", ruled}, {"viewed", *viewed}};
  static char kSh[] = "/bin/sh";
  static char kC[] = "-c";
  std::string script = "cat " + marker + " && : > " + ran;
  char* argv[] = {kSh, kC, script.data(), nullptr};
  for (const auto& holding : holdings) {
    std::optional<ChildConfinement> confinement;
    if (holding.plan) {
      if (landlock_abi_version() < 1) continue;
      auto prepared = LandlockSandbox().prepare(*holding.plan);
      ASSERT_TRUE(prepared) << holding.name << ": " << prepared.error().message();
      confinement = std::move(*prepared);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(holding.name) + ", " + c.name);
      ::unlink(marker.c_str());
      ::unlink(ran.c_str());
      ForkedChild child;
      child.path = c.path;
      child.argv = argv;
      child.envp = environ;
      child.confinement = confinement ? &*confinement : nullptr;
      auto held = start_held(child);
      ASSERT_TRUE(held) << held.error().text();
      const pid_t pid = held->pid();
      {
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
      }
      if (c.then == Then::Drop) {
        HeldChild dropped = std::move(*held);
      } else {
        auto released = held->release();
        if (c.exit_code < 0) {
          ASSERT_FALSE(released);
          EXPECT_EQ(released.error().error, ENOENT);
          EXPECT_EQ(released.error().text(),
                    "cannot start /nonexistent/sh: No such file or directory");
          EXPECT_NE(::access(ran.c_str(), F_OK), 0);
          continue;
        }
        ASSERT_TRUE(released) << released.error().text();
        EXPECT_EQ(*released, pid);
        const ChildEnd end = reap(pid);
        ASSERT_TRUE(WIFEXITED(end.wait_status));
        EXPECT_EQ(WEXITSTATUS(end.wait_status), c.exit_code);
      }
      EXPECT_EQ(::access(ran.c_str(), F_OK) == 0, c.exit_code == 0);
      // Whichever way it ended, it was reaped: no zombie of ours is left.
      if (c.then == Then::Drop) {
        EXPECT_LT(::waitpid(pid, nullptr, WNOHANG), 0);
      }
    }
  }
}

// The resident memory of process `pid`, in kB; -1 when unknown.
long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// A confined child, held while its covers are kept, holds none of our
// memory: not a copy of 64 MB we hold (a fork's would show it resident).
TEST(StartHeld, AConfinedChildHeldHoldsNoneOfOurMemory) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  std::vector<char> ours(64 << 20, 1);
  const testing::TempDir dir(testing::outside_temp());
  domain::SandboxPlan plan;
  plan.root = dir.path();
  plan.handled.bits = domain::PathAccess::kWrite;
  plan.grants = {{dir.path(), {domain::PathAccess::kWrite}}};
  auto confinement = LandlockSandbox().prepare(plan);
  ASSERT_TRUE(confinement) << confinement.error().message();
  static char kTrue[] = "/bin/true";
  char* argv[] = {kTrue, nullptr};
  ForkedChild child;
  child.path = kTrue;
  child.argv = argv;
  child.envp = environ;
  child.confinement = &*confinement;
  auto held = start_held(child);
  ASSERT_TRUE(held) << held.error().text();
  const long resident = resident_kb(held->pid());
  EXPECT_GE(resident, 0);
  EXPECT_LT(resident, 16 << 10) << "kB resident in the held child beside our " << ours.size() / 1024;
  auto released = held->release();
  ASSERT_TRUE(released) << released.error().text();
  EXPECT_EQ(reap(*released).exit_status().code, 0);
}

// The variables that lead to the user's display and SSH agent reach an
// unconfined child as they are, and a confined one not at all, even when
// the launch sets one itself.
TEST(ChildEnvironment, AConfinedChildGetsNoneOfTheUsersDesktopVariables) {
  ::setenv("SSH_AUTH_SOCK", "/tmp/agent.sock", 1);
  ::setenv("DISPLAY", ":0", 1);
  const auto holds = [](const CStringVector& env, std::string_view entry) {
    for (char* const* e = env.data(); *e != nullptr; ++e)
      if (std::string_view(*e) == entry) return true;
    return false;
  };
  domain::SandboxPlan confined;
  confined.root = "/work/app";
  confined.handled.bits = domain::PathAccess::kWrite;
  const domain::EnvPairs pairs = {{"XAUTHORITY", "/home/u/.Xauthority"}, {"A", "1"}};
  const struct {
    const char* name;
    std::optional<domain::SandboxPlan> plan;
    bool passed;
  } cases[] = {{"no plan", std::nullopt, true},
               {"a plan that restricts nothing", domain::SandboxPlan{}, true},
               {"a confining plan", confined, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CStringVector env = child_environment(pairs, c.plan);
    EXPECT_TRUE(holds(env, "A=1"));
    EXPECT_EQ(holds(env, "SSH_AUTH_SOCK=/tmp/agent.sock"), c.passed);
    EXPECT_EQ(holds(env, "DISPLAY=:0"), c.passed);
    EXPECT_EQ(holds(env, "XAUTHORITY=/home/u/.Xauthority"), c.passed);
  }
  ::unsetenv("SSH_AUTH_SOCK");
  ::unsetenv("DISPLAY");
}

domain::SpawnSpec shell(const std::string& script) {
  domain::SpawnSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.cwd = "/";
  return spec;
}

// The line a shell wrote to `file`, once it has; "" after 20 s.
std::string written_by(const std::string& file) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line) && in.good()) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// Each way Kavo starts a child, starting a shell that runs a script which
// writes a file, whole or not at all.
struct ChildStart {
  const char* name;
  std::function<void(const std::string& script)> start;
};
std::vector<ChildStart> every_way_of_starting(const testing::TempDir& dir) {
  return {
      {"a confined child",
       [&](const std::string& script) {
         if (landlock_abi_version() < 1) return;
         domain::SandboxPlan plan;
         plan.root = dir.path();
         plan.handled.bits = domain::PathAccess::kWrite;
         plan.grants = {{dir.path(), {domain::PathAccess::kWrite}}};
         (void)testing::confined_shell(plan, dir.path(), script);
       }},
      {"a run",
       [](const std::string& script) {
         (void)LocalProcessSpawner().run(shell(script));
       }},
      {"a headless turn",
       [](const std::string& script) {
         ChildOptions options;
         options.null_stdin = true;
         (void)run_child(SpawnLine{"sh", {"-c", script}}, options, nullptr);
       }},
      {"a terminal",
       [](const std::string& script) {
         auto pty = PtyAdapter::create();
         (void)pty->spawn(testing::command("sh", {"-c", script}), 24, 80);
         (void)written_by(script.substr(script.rfind(' ') + 1));
       }},
      {"a model server",
       [](const std::string& script) {
         model_server::LocalManagedProcess servers;
         (void)servers.spawn(shell(script));
         (void)written_by(script.substr(script.rfind(' ') + 1));
       }},
      {"a plugin's MCP server",
       [](const std::string& script) {
         domain::PluginMcpServerSpec spec;
         spec.command = "sh";
         spec.args = {"-c", script};
         spec.transport = "stdio";
         auto server = plugin::StdioExternalMcpServerBridge().start(spec);
         (void)written_by(script.substr(script.rfind(' ') + 1));
       }},
  };
}

// Kavo raises its soft open-file limit at start; every child it starts, by
// each way it has, starts with the one Kavo was started with, though Kavo
// holds more files than that. In a process of its own, so that this one
// keeps its limits.
TEST(EveryChild, HasTheOpenFileLimitKavoWasStartedWith) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1,024";
  const testing::TempDir dir;
  const std::vector<ChildStart> cases = every_way_of_starting(dir);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit started{256, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &started) != 0) ::_exit(2);
    raise_open_file_limit();
    // Ours above the limit the children get: none of their opens before
    // exec may meet it.
    for (int i = 0; i < 300; ++i) (void)::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string seen;
    for (const auto& c : cases) {
      const std::string file = dir.path() + "/" + std::to_string(&c - cases.data());
      // Nothing may leave this process but by _exit.
      try {
        c.start("ulimit -n > " + file + ".part && mv " + file + ".part " + file);
      } catch (const std::exception& e) {
        seen += std::string("threw: ") + e.what() + "\n";
      }
      seen += std::string(c.name) + ": " + written_by(file) + "\n";
    }
    (void)!::write(out[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string seen;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::string expected;
  for (const auto& c : cases)
    expected += std::string(c.name) + ": " +
                (std::string_view(c.name) == "a confined child" && landlock_abi_version() < 1 ? "" : "256") +
                "\n";
  EXPECT_EQ(seen, expected);
}

// Kavo holds descriptors without close-on-exec (one it was started with,
// to the user's SSH agent; one a library opened): no child holds them, by
// whichever way it is started; `ls` adds its own listing.
TEST(EveryChild, HoldsItsStreamsAlone) {
  const testing::TempDir dir;
  const std::vector<ChildStart> cases = every_way_of_starting(dir);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::open("/proc/meminfo", O_RDONLY) < 0)
      ::_exit(2);
    std::string seen;
    for (const auto& c : cases) {
      const std::string file = dir.path() + "/" + std::to_string(&c - cases.data());
      try {
        c.start("echo $(ls /proc/self/fd) > " + file + ".part && mv " + file + ".part " + file);
      } catch (const std::exception& e) {
        seen += std::string("threw: ") + e.what() + "\n";
      }
      seen += std::string(c.name) + ": " + written_by(file) + "\n";
    }
    (void)!::write(out[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::string expected;
  for (const auto& c : cases)
    expected += std::string(c.name) + ": " +
                (std::string_view(c.name) == "a confined child" && landlock_abi_version() < 1
                     ? ""
                     : "0 1 2 3") +
                "\n";
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kavo::infrastructure
