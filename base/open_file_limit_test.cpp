#include "base/open_file_limit.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavo {
namespace {

// In a child, so that this process keeps its limits: a soft limit below
// the hard one is raised to it, one at it stays.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  struct Case {
    const char* name;
    rlim_t soft;
    rlim_t hard;
  };
  const Case cases[] = {{"below", 64, 4096}, {"at", 512, 512}};
  for (const Case& c : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit set{c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &set) != 0) ::_exit(2);
      if (raise_open_file_limit() != c.hard) ::_exit(3);
      rlimit now{};
      if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != c.hard ||
          now.rlim_max != c.hard)
        ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
  }
}

}  // namespace
}  // namespace kavo
