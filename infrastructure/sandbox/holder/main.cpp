// The holder of one confined agent, started by Kavo by exec so that it
// holds none of Kavo's memory. At Kavo's word, or at Kavo's death (a crash
// included), it kills every process of the agent's mount namespace, again
// and again until the agent's tracker says none is left.
//
//   kavo_holder <Kavo's pid>
// Descriptor 3 is a socket to Kavo: it writes "R" once running and "D"
// once a pass found nothing of the agent alive. It reads "A" with what it
// holds (Kavo starts it while the agent is still being made): the agent's
// mount namespace and, when it has one, its tracker, the listener of a
// seccomp filter every process and thread of the agent carries and none
// can shed, which hangs up once the last of them is gone. Then "L" (the
// agent has ended: exit once nothing of it is left) and "E" (end it all
// now); its end of file ends it all too. "E" or the end of file before
// "A": there is nothing to end. With "A" may come the agent's ender (see
// held_start.hpp), which kills all of it at once at the end, before the
// passes look for what is left.
// It is also the agent's own held start and its ender.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "infrastructure/passed_descriptors.hpp"
#include "infrastructure/unpassed_descriptors.hpp"
#include "infrastructure/sandbox/holder/held_start.hpp"
#include "infrastructure/sandbox/holder/namespace_kill.hpp"

namespace {

constexpr int kKavo = 3;

using kavo::infrastructure::holder::kill_pass;

// Whether the tracker says nothing of the agent is left.
bool all_gone(int tracker) {
  pollfd p{tracker, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void nap(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  ::nanosleep(&t, nullptr);
}

// Kavo's "A" and what it gives with it (the tracker and the ender -1 where
// there is none); false on anything else.
bool take_agent(int* ns, int* tracker, int* ender) {
  char word = 0;
  int given[kavo::infrastructure::kMostPassed];
  if (kavo::infrastructure::receive_descriptors(kKavo, &word, given) < 1 || word != 'A')
    return false;
  *ns = given[0];
  *tracker = given[1];
  *ender = given[2];
  return true;
}

void ignore_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
    ::sigaction(sig, &ignore, nullptr);
}

// The agent's ender, in a domain of its own around the agent's.
int run_ender(char** argv) {
  // It holds nothing but its word: what the agent's start left open in it
  // (its terminal among them) must close when the agent's own copies do.
  int word = std::atoi(argv[2]);
  if (word != kKavo && ::dup2(word, kKavo) == kKavo) word = kKavo;
  ::syscall(SYS_close_range, word + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd)
    if (null < 0 || ::dup2(null, fd) != fd) ::close(fd);
  if (null > 2) ::close(null);
  ::fcntl(word, F_SETFD, FD_CLOEXEC);
  // Out of the agent's session and group (its start did so already): no
  // terminal of its signals it. Nothing of the agent's is held open.
  ::setsid();
  ignore_signals();
  if (::chdir("/") != 0) {
    // It opens nothing by a relative path.
  }
  // Where signals were not scoped, kill(-1) would reach every process of
  // the user's: only where our parent, outside our domain, cannot be
  // signalled. The holder's passes then end the agent alone.
  if (::kill(::getppid(), 0) == 0 || errno != EPERM) return 1;
  char byte = 0;
  while (::read(word, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(-1, SIGKILL);
  // Our end of file tells the holder it is done.
  return 0;
}

// The agent, confined already, until Kavo releases it.
int held(char** argv, char** envp) {
  using kavo::infrastructure::holder::HeldReport;
  const int report = std::atoi(argv[2]);
  const int go = std::atoi(argv[3]);
  // Neither is the program's.
  ::fcntl(report, F_SETFD, FD_CLOEXEC);
  ::fcntl(go, F_SETFD, FD_CLOEXEC);
  HeldReport said;
  if (::write(report, &said, sizeof said) != static_cast<ssize_t>(sizeof said)) return 127;
  char byte = 0;
  ssize_t got;
  while ((got = ::read(go, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) return 127;
  // The program holds its streams alone: whatever else came through the
  // start (Kavo's descriptors without close-on-exec) is not its own.
  kavo::infrastructure::close_unpassed_at_exec(report);
  ::execve(argv[4], argv + 5, envp);
  said.error = errno;
  said.exec = true;
  (void)!::write(report, &said, sizeof said);
  return 127;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  if (argc > 5 && std::strcmp(argv[1], kavo::infrastructure::holder::kHeldMode) == 0)
    return held(argv, envp);
  if (argc == 3 && std::strcmp(argv[1], kavo::infrastructure::holder::kEnderMode) == 0)
    return run_ender(argv);
  ignore_signals();
  if (::chdir("/") != 0) {
    // It opens nothing by a relative path.
  }
  const pid_t kavo = argc > 1 ? static_cast<pid_t>(std::atol(argv[1])) : 0;
  // Held before anything else, and checked to be our parent still: it
  // tells Kavo's death where a copy of the socket's other end, kept by a
  // child of Kavo's not yet started, would hide it.
  const int parent = static_cast<int>(::syscall(SYS_pidfd_open, kavo, 0));
  if (parent < 0 || ::getppid() != kavo || ::write(kKavo, "R", 1) != 1) return 1;
  int ns = -1;
  int tracker = -1;
  int ender = -1;
  struct stat target {};
  if (!take_agent(&ns, &tracker, &ender) || ::fstat(ns, &target) != 0) return 0;
  const pid_t self = ::getpid();
  bool lingering = false;
  for (;;) {
    // The tracker is asked for its hang-up alone: the calls it hands to
    // Kavo are not ours to wake for.
    pollfd watched[3] = {{kKavo, POLLIN, 0}, {parent, POLLIN, 0}, {tracker, 0, 0}};
    // Without a tracker a lingering agent is looked at every 2 s.
    const int ready = ::poll(watched, 3, lingering && tracker < 0 ? 2000 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || watched[1].revents != 0) break;
    // Nothing of the agent is left: nothing to hold.
    if (watched[2].revents != 0) return 0;
    if (ready == 0) {
      if (kill_pass(target, self, false) == 0) return 0;
      continue;
    }
    char word = 0;
    const ssize_t got = ::read(kKavo, &word, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0 || word == 'E') break;
    if (word == 'L') {
      lingering = true;
      if (tracker < 0 && kill_pass(target, self, false) == 0) return 0;
    }
  }
  // The ender kills all of it at once, chains of forks included; it is
  // done when it has exited.
  if (ender >= 0 && ::write(ender, "E", 1) == 1) {
    pollfd done{ender, POLLIN, 0};
    while (::poll(&done, 1, 1000) < 0 && errno == EINTR) {
    }
  }
  // A process killed shows until it has left its namespaces; one that
  // forked meanwhile shows in the next pass.
  while (kill_pass(target, self) > 0) nap(1);
  (void)!::write(kKavo, "D", 1);
  // Whatever no pass saw (a chain of processes forking faster than a pass
  // looks) the tracker still counts; so do the ended ones not yet reaped,
  // whom no pass finds: looked for more slowly.
  for (long wait = 1; tracker >= 0 && !all_gone(tracker); wait = wait < 512 ? wait * 2 : wait) {
    if (kill_pass(target, self) > 0) wait = 1;
    nap(wait);
  }
  return 0;
}
