#include "infrastructure/sandbox/namespace_filter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

namespace kavo::infrastructure {
namespace {

// Each call made in a child of its own behind the filter: its errno, or 0
// when it went through.
int filtered_errno(const std::function<long()>& call) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    int error = refuse_namespaces();
    if (error == 0) {
      errno = 0;
      error = call() < 0 ? errno : 0;
    } else {
      error = -error;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(0);
  }
  ::close(report[1]);
  int error = -1;
  if (::read(report[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error)) error = -1;
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  return error;
}

long clone_with(unsigned long flags) {
  const long pid = ::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return pid;
}

TEST(NamespaceFilter, RefusesEveryNamespaceOfItsOwnAndNothingElse) {
  struct Case {
    const char* name;
    std::function<long()> call;
    int error;
  };
  const Case cases[] = {
      {"unshare a user namespace", [] { return long{::unshare(CLONE_NEWUSER)}; }, EPERM},
      {"unshare a mount namespace", [] { return long{::unshare(CLONE_NEWNS)}; }, EPERM},
      {"unshare a time namespace", [] { return long{::unshare(0x80)}; }, EPERM},
      {"unshare the files table only", [] { return long{::unshare(CLONE_FILES)}; }, 0},
      {"clone into a user namespace", [] { return clone_with(CLONE_NEWUSER); }, EPERM},
      {"clone into a pid namespace", [] { return clone_with(CLONE_NEWPID); }, EPERM},
      {"clone a plain child", [] { return clone_with(0); }, 0},
      {"clone3, whose flags cannot be read",
       [] { return ::syscall(SYS_clone3, nullptr, 0); }, ENOSYS},
      {"setns into our own mount namespace",
       [] {
         const int fd = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
         return long{::setns(fd, 0)};
       },
       EPERM},
      // The C library tries clone3 first and falls back on ENOSYS.
      {"a thread started",
       [] {
         std::thread([] {}).join();
         return 1L;
       },
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered_errno(c.call), c.error) << c.name;
}

}  // namespace
}  // namespace kavo::infrastructure
