#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
