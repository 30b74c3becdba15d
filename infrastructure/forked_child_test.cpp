#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace kavo::infrastructure
