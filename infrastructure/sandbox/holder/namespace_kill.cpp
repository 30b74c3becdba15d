#include "infrastructure/sandbox/holder/namespace_kill.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace kavo::infrastructure::holder {

namespace {

struct Entry {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Calls `each` with the number of every entry of the folder `dir` whose
// name is one; stops early when it answers true. Whether it did.
template <typename Each>
bool each_number(int dir, Each each) {
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      long number = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9'; ++c) number = number * 10 + (*c - '0');
      if (*c == '\0' && number > 0 && each(number, entry->name)) return true;
    }
  }
}

bool is(const struct stat& st, const struct stat& target) {
  return st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

// Whether a thread of the process `proc` (its /proc folder) is in the
// namespace.
bool in_namespace(int proc, const struct stat& target) {
  struct stat st {};
  if (::fstatat(proc, "ns/mnt", &st, 0) == 0) return is(st, target);
  // Its first thread has exited: the others tell.
  const int tasks = ::openat(proc, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return false;
  const bool found = each_number(tasks, [&](long, const char* name) {
    const int task = ::openat(tasks, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (task < 0) return false;
    struct stat ts {};
    const bool in = ::fstatat(task, "ns/mnt", &ts, 0) == 0 && is(ts, target);
    ::close(task);
    return in;
  });
  ::close(tasks);
  return found;
}

}  // namespace

int kill_pass(const struct stat& target, pid_t self, bool kill) noexcept {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int found = 0;
  each_number(proc, [&](long pid, const char* name) {
    if (pid == self) return false;
    // The pidfd first: the number cannot then pass to another process
    // between the look and the kill.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const int dir = ::openat(proc, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && in_namespace(dir, target)) {
      ++found;
      if (kill && pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      else if (kill)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (dir >= 0) ::close(dir);
    if (pidfd >= 0) ::close(pidfd);
    return false;
  });
  ::close(proc);
  return found;
}

}  // namespace kavo::infrastructure::holder
