#include "infrastructure/sandbox/agent_holder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "infrastructure/child.hpp"
#include "infrastructure/passed_descriptors.hpp"
#include "infrastructure/sandbox/holder/namespace_kill.hpp"
#include "infrastructure/sandbox/seccomp_program.hpp"

namespace kavo::infrastructure {

namespace {

constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);

// The mount namespace of `child`, none when it is ours.
Result<std::optional<UniqueFd>, std::string> namespace_of(pid_t child) {
  const std::string path = "/proc/" + std::to_string(child) + "/ns/mnt";
  UniqueFd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ns) return std::unexpected("cannot hold the agent's mount namespace: " + errno_text(errno));
  struct stat theirs {}, ours {};
  if (::fstat(ns.get(), &theirs) != 0 || ::stat("/proc/self/ns/mnt", &ours) != 0)
    return std::unexpected("cannot hold the agent's mount namespace: " + errno_text(errno));
  if (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) return std::nullopt;
  return std::optional<UniqueFd>(std::move(ns));
}

}  // namespace

Result<std::string, std::string> holder_program() {
  std::string beside;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    beside.assign(exe, static_cast<std::size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + "kavo_holder";
  }
  for (const std::string& path : {beside, std::string(KAVO_HOLDER_BUILT)})
    if (!path.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  return std::unexpected("cannot find the agents' holder program (kavo_holder) beside " +
                         (beside.empty() ? std::string("Kavo") : beside));
}

int install_agent_tracker() noexcept {
  if (!seccomp_program::kKnown) return -ENOSYS;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
  static const sock_filter kAllow[] = {
      seccomp_program::statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  sock_fprog program{1, const_cast<sock_filter*>(kAllow)};
  const long fd =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

void end_mount_namespace(int mount_ns) noexcept {
  struct stat target {};
  if (::fstat(mount_ns, &target) != 0) return;
  const pid_t self = ::getpid();
  // A process killed shows until it has left its namespaces; one that
  // forked meanwhile shows in the next pass.
  while (holder::kill_pass(target, self) > 0) {
    const timespec nap{0, 1000000};
    ::nanosleep(&nap, nullptr);
  }
}

Result<std::unique_ptr<AgentHolder>, std::string> AgentHolder::spawn() {
  const std::string program = KAVO_TRY(holder_program());
  const std::string cannot = "cannot start the agent's holder (" + program + "): ";
  // A socket, not a pipe: a word to a holder that has died fails instead
  // of raising SIGPIPE here.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(cannot + errno_text(errno));
  UniqueFd theirs(fds[0]), release(fds[1]);
  // Above where it goes: a file action must not overwrite one still to be
  // moved.
  theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 10));
  if (!theirs) return std::unexpected(cannot + errno_text(errno));
  // In a session of its own, out of reach of a terminal's hang-up and of
  // the groups a stopped agent's family is ended by; with nothing of ours
  // but what it is given.
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_init(&actions);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
  for (int i = 0; i < 3; ++i)
    ::posix_spawn_file_actions_addopen(&actions, i, "/dev/null", O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::string kavo = std::to_string(::getpid());
  std::string name = "kavo_holder";
  char* argv[] = {name.data(), kavo.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (error != 0) return std::unexpected(cannot + errno_text(error));
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return std::unique_ptr<AgentHolder>(
      new AgentHolder(pid, std::move(pidfd), std::move(release), program));
}

Result<bool, std::string> AgentHolder::attach(pid_t child, UniqueFd tracker, UniqueFd ender) {
  auto ns = KAVO_TRY(namespace_of(child));
  if (!ns) return false;
  const std::string cannot = "cannot start the agent's holder (" + program_ + "): ";
  // It says it runs; one that cannot ends at once.
  pollfd said{release_.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&said, 1, 10000)) < 0 && errno == EINTR) {
  }
  char word = 0;
  if (ready != 1 || ::read(release_.get(), &word, 1) != 1 || word != 'R')
    return std::unexpected(cannot + (ready == 0 ? "no word from it in 10 s" : "it ended at once"));
  // What it holds: the agent's mount namespace, its tracker and its ender
  // (ours goes with it: at the holder's end, whatever ends it, the ender
  // ends the agent).
  const int given[kMostPassed] = {ns->get(), tracker.get(), ender.get()};
  const std::size_t count = !tracker ? 1 : !ender ? 2 : 3;
  if (const int error = send_descriptors(release_.get(), 'A', given, count); error != 0)
    return std::unexpected(cannot + errno_text(error));
  return true;
}

Result<std::unique_ptr<AgentHolder>, std::string> AgentHolder::start(pid_t child,
                                                                     UniqueFd tracker,
                                                                     UniqueFd ender) {
  auto holder = KAVO_TRY(spawn());
  if (!KAVO_TRY(holder->attach(child, std::move(tracker), std::move(ender))))
    return std::unique_ptr<AgentHolder>();
  return holder;
}

void AgentHolder::linger() {
  if (lingering_ || !release_) return;
  lingering_ = true;
  const char byte = 'L';
  (void)!::send(release_.get(), &byte, 1, MSG_NOSIGNAL);
}

AgentHolder::~AgentHolder() {
  if (!release_) return;
  // 'E': end it all now; a copy of our end in a child not yet exec'd
  // would keep the end of file from coming.
  const char end = 'E';
  (void)!::send(release_.get(), &end, 1, MSG_NOSIGNAL);
  // Its word that nothing of the agent is alive, or its exit; past its
  // word that it runs, where that was never asked for.
  char word = 0;
  ssize_t got;
  while (((got = ::read(release_.get(), &word, 1)) < 0 && errno == EINTR) ||
         (got == 1 && word == 'R')) {
  }
  release_.reset();
  // Reaped once it has exited; one that still waits for ended processes
  // to be counted out is left to the orphan sweep (it leads a session of
  // its own). By its pidfd, never another process that took its number.
  if (pidfd_) {
    siginfo_t info{};
    while (::waitid(kByPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) < 0 &&
           errno == EINTR) {
    }
  }
}

}  // namespace kavo::infrastructure
