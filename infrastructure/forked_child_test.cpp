#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/child.hpp"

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

// The program must not run before its release: what is made between the
// start and the release (a keeper, in the app) is there when it looks; a
// child never released runs nothing; an exec failure comes with the release.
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
  char dir_template[] = "/tmp/kavo-held-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string marker = dir + "/made-before-release";
  const std::string ran = dir + "/ran";
  static char kSh[] = "/bin/sh";
  static char kC[] = "-c";
  std::string script = "cat " + marker + " && : > " + ran;
  char* argv[] = {kSh, kC, script.data(), nullptr};
  for (const auto& c : cases) {
    ::unlink(marker.c_str());
    ::unlink(ran.c_str());
    ForkedChild child;
    child.path = c.path;
    child.argv = argv;
    child.envp = environ;
    auto held = start_held(child);
    ASSERT_TRUE(held) << c.name << ": " << held.error().text();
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
        ASSERT_FALSE(released) << c.name;
        EXPECT_EQ(released.error().error, ENOENT) << c.name;
        EXPECT_NE(::access(ran.c_str(), F_OK), 0) << c.name;
        continue;
      }
      ASSERT_TRUE(released) << c.name << ": " << released.error().text();
      EXPECT_EQ(*released, pid) << c.name;
      const ChildEnd end = reap(pid);
      ASSERT_TRUE(WIFEXITED(end.wait_status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(end.wait_status), c.exit_code) << c.name;
    }
    EXPECT_EQ(::access(ran.c_str(), F_OK) == 0, c.exit_code == 0) << c.name;
    // Whichever way it ended, it was reaped: no zombie of ours is left.
    if (c.then == Then::Drop) {
      EXPECT_LT(::waitpid(pid, nullptr, WNOHANG), 0) << c.name;
    }
  }
  ::unlink(marker.c_str());
  ::unlink(ran.c_str());
  ::rmdir(dir.c_str());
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

}  // namespace
}  // namespace kavo::infrastructure
