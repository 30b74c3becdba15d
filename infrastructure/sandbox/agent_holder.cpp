#include "infrastructure/sandbox/agent_holder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "infrastructure/child.hpp"

namespace kavo::infrastructure {

namespace {

constexpr long kHolderPidfdOpen = 434;
constexpr long kHolderPidfdSignal = 424;
constexpr long kHolderCloseRange = 436;
constexpr idtype_t kHolderByPidfd = static_cast<idtype_t>(3);

// "/proc/<pid>/ns/mnt" into `to`, without the C library's formatting.
void holder_ns_path(char (&to)[64], long pid) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0 && n < 20);
  int at = 0;
  for (const char* p = "/proc/"; *p != '\0'; ++p) to[at++] = *p;
  while (n > 0) to[at++] = digits[--n];
  for (const char* p = "/ns/mnt"; *p != '\0'; ++p) to[at++] = *p;
  to[at] = '\0';
}

// One pass over /proc: KILL to each process in the namespace when `kill`.
// How many were found there.
int holder_kill_pass(const struct stat& target, pid_t self, bool kill = true) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int found = 0;
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      long pid = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || pid == self) continue;
      // The pidfd first: the number cannot then pass to another process
      // between the look and the kill.
      const int pidfd = static_cast<int>(::syscall(kHolderPidfdOpen, pid, 0));
      char path[64];
      holder_ns_path(path, pid);
      struct stat st {};
      if (::stat(path, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
        ++found;
        if (kill && pidfd >= 0)
          ::syscall(kHolderPidfdSignal, pidfd, SIGKILL, nullptr, 0);
        else if (kill)
          ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
      if (pidfd >= 0) ::close(pidfd);
    }
  }
  ::close(proc);
  return found;
}

}  // namespace

void end_mount_namespace(int mount_ns) noexcept {
  struct stat target {};
  if (::fstat(mount_ns, &target) != 0) return;
  const pid_t self = ::getpid();
  // A process killed shows until it has left its namespaces; one that
  // forked meanwhile shows in the next pass.
  while (holder_kill_pass(target, self) > 0) {
    const timespec nap{0, 1000000};
    ::nanosleep(&nap, nullptr);
  }
}

Result<std::unique_ptr<AgentHolder>, std::string> AgentHolder::start(pid_t child) {
  const std::string path = "/proc/" + std::to_string(child) + "/ns/mnt";
  UniqueFd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ns) return std::unexpected("cannot hold the agent's mount namespace: " + errno_text(errno));
  struct stat theirs {}, ours {};
  if (::fstat(ns.get(), &theirs) != 0 || ::stat("/proc/self/ns/mnt", &ours) != 0)
    return std::unexpected("cannot hold the agent's mount namespace: " + errno_text(errno));
  if (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
    return std::unique_ptr<AgentHolder>();
  // A socket, not a pipe: a word to a holder that has died fails instead
  // of raising SIGPIPE here.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected("cannot start the agent's holder: " + errno_text(errno));
  UniqueFd wait_end(fds[0]), release(fds[1]);
  const pid_t kavo = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("cannot start the agent's holder: " + errno_text(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) ::sigaction(sig, &action, nullptr);
    // A session of its own, out of reach of a terminal's hang-up and of
    // the groups a stopped agent's family is ended by.
    ::setsid();
    // Nothing of ours but the two it needs: a copy of another holder's
    // releasing end would keep that one waiting after we died.
    const int a = ns.get() < wait_end.get() ? ns.get() : wait_end.get();
    const int b = ns.get() < wait_end.get() ? wait_end.get() : ns.get();
    if (a > 3) ::syscall(kHolderCloseRange, 3U, static_cast<unsigned>(a - 1), 0U);
    if (b > a + 1) ::syscall(kHolderCloseRange, static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0U);
    ::syscall(kHolderCloseRange, static_cast<unsigned>(b + 1), ~0U, 0U);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int i = 0; i < 3; ++i) ::dup2(null, i);
      if (null > 2 && null != a && null != b) ::close(null);
    }
    // Held before anything else: it tells our death while lingering.
    const int parent = static_cast<int>(::syscall(kHolderPidfdOpen, kavo, 0));
    bool lingering = false;
    char byte;
    for (;;) {
      const ssize_t got = ::read(wait_end.get(), &byte, 1);
      if (got > 0) {
        lingering = lingering || byte == 'L';
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    struct stat target {};
    if (lingering && parent >= 0 && ::getppid() == kavo && ::fstat(ns.get(), &target) == 0) {
      while (holder_kill_pass(target, ::getpid(), false) > 0) {
        pollfd died{parent, POLLIN, 0};
        if (::poll(&died, 1, 2000) > 0) break;
      }
    }
    end_mount_namespace(ns.get());
    ::_exit(0);
  }
  wait_end.reset();
  UniqueFd pidfd(static_cast<int>(::syscall(kHolderPidfdOpen, pid, 0)));
  return std::unique_ptr<AgentHolder>(new AgentHolder(pid, std::move(pidfd), std::move(release)));
}

void AgentHolder::linger() {
  if (lingering_ || !release_) return;
  lingering_ = true;
  const char byte = 'L';
  (void)!::send(release_.get(), &byte, 1, MSG_NOSIGNAL);
  release_.reset();
}

AgentHolder::~AgentHolder() {
  if (lingering_) return;
  release_.reset();
  // The orphan sweep may reap it first; by its pidfd, never another
  // process that took its number since.
  if (pidfd_) {
    siginfo_t info{};
    while (::waitid(kHolderByPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED) < 0 &&
           errno == EINTR) {
    }
  } else {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace kavo::infrastructure
