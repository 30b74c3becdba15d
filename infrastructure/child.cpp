#include "infrastructure/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sanitizer/asan_interface.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "base/open_file_limit.hpp"
#include "infrastructure/passed_descriptors.hpp"
#include "infrastructure/unpassed_descriptors.hpp"
#include "infrastructure/sandbox/holder/held_start.hpp"
#include "infrastructure/sandbox/landlock.hpp"

extern char** environ;

namespace kavo::infrastructure {

domain::ExitStatus ChildEnd::exit_status() const {
  if (lost) return domain::ExitStatus{std::nullopt, true};
  if (WIFEXITED(wait_status)) return domain::ExitStatus{WEXITSTATUS(wait_status)};
  return domain::ExitStatus{};
}

std::optional<ChildEnd> reap_if_ended(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return std::nullopt;
  // ECHILD: no longer ours to wait for; it has ended all the same.
  if (got < 0) return ChildEnd{0, true};
  return ChildEnd{status, false};
}

ChildEnd reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return ChildEnd{0, true};
  return ChildEnd{status, false};
}

CStringVector::CStringVector(std::vector<std::string> texts) : texts_(std::move(texts)) {
  pointers_.reserve(texts_.size() + 1);
  for (auto& t : texts_) pointers_.push_back(t.data());
  pointers_.push_back(nullptr);
}

CStringVector child_argv(const domain::SpawnSpec& spec) {
  std::vector<std::string> argv;
  argv.reserve(spec.args.size() + 1);
  argv.push_back(spec.program);
  for (const auto& a : spec.args) argv.push_back(a);
  return CStringVector(std::move(argv));
}

namespace {

std::vector<std::string> environment_with(const domain::EnvPairs& pairs) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : pairs) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

}  // namespace

CStringVector child_environment(const domain::EnvPairs& pairs) {
  return CStringVector(environment_with(pairs));
}

CStringVector child_environment(const domain::EnvPairs& pairs,
                                const std::optional<domain::SandboxPlan>& sandbox) {
  std::vector<std::string> env = environment_with(pairs);
  if (!sandbox || !sandbox->restricts()) return CStringVector(std::move(env));
  std::erase_if(env, [](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return std::find(std::begin(domain::kUnpassedVariables), std::end(domain::kUnpassedVariables),
                     name) != std::end(domain::kUnpassedVariables);
  });
  return CStringVector(std::move(env));
}

std::string errno_text(int error) {
  char buffer[256];
  // The GNU variant: answers a pointer that may or may not be the buffer.
  return std::string(::strerror_r(error, buffer, sizeof buffer));
}

Result<std::string, int> resolve_program(std::string_view program, std::string_view path) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string_view::npos) return std::string(program);
  int last_error = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    std::string candidate = dir.empty() ? std::string(program) : dir + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last_error = EACCES;
    }
    start = end + 1;
  }
  return std::unexpected(last_error);
}

std::string ForkFailure::text() const {
  if (exec && step != nullptr) return "cannot start " + std::string(step) + ": " + errno_text(error);
  return step != nullptr ? std::string(step) + ": " + errno_text(error) : errno_text(error);
}

namespace {

// Sends `fd` over the socket `to`. 0 or the errno. Async-signal-safe.
int send_descriptor(int to, int fd) { return send_descriptors(to, 0, &fd, 1); }

// The descriptor sent over `from`, or none.
UniqueFd receive_descriptor(int from) {
  char byte = 0;
  int fds[kMostPassed];
  const int got = receive_descriptors(from, &byte, fds, MSG_DONTWAIT);
  if (got != 1) {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
    return {};
  }
  return UniqueFd(fds[0]);
}

// In the child after fork: its session or group, its streams and its
// confinement, then, when held (`go` >= 0), the "entered" report and the
// wait for the release; then exec. A failure is written on `report`.
// Only async-signal-safe calls.
[[noreturn]] void become(const ForkedChild& child, int report, int go, int go_write) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  // Our copy would keep the release from ever ending for a parent gone.
  if (go_write >= 0) ::close(go_write);
  ForkFailure failure;
  if (child.terminal >= 0) {
    if (::setsid() < 0 || ::ioctl(child.terminal, TIOCSCTTY, 0) < 0 ||
        ::dup2(child.terminal, 0) < 0 || ::dup2(child.terminal, 1) < 0 ||
        ::dup2(child.terminal, 2) < 0)
      failure.error = errno;
  } else {
    if (child.leads == ForkedChild::Leads::group && ::setpgid(0, 0) != 0) failure.error = errno;
    if (child.leads == ForkedChild::Leads::session && ::setsid() < 0) failure.error = errno;
    // A stream not given is /dev/null: left closed, its number would go
    // to the program's first open.
    for (int i = 0; i < 3 && failure.error == 0; ++i) {
      int fd = child.stdio[i];
      if (fd == ForkedChild::inherited) continue;
      if (fd < 0 && (fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY)) < 0)
        failure.error = errno;
      else if (::dup2(fd, i) < 0)
        failure.error = errno;
      else if (fd != child.stdio[i] && fd > 2)
        ::close(fd);
    }
  }
  if (failure.error == 0) {
    int listener = -1;
    if (child.confinement != nullptr)
      failure.error = child.confinement->enter(child.cwd, &failure.step, &listener);
    else if (child.cwd != nullptr && *child.cwd != '\0' && ::chdir(child.cwd) != 0) {
      failure.error = errno;
      failure.step = kWorkingFolderStep;
    }
    // Its filter's listener is ours to hold, never its own: handed over
    // on the release's socket, then closed.
    if (failure.error == 0 && listener >= 0) {
      failure.step = "handing over its filter's listener";
      failure.error = go >= 0 ? send_descriptor(go, listener) : EINVAL;
      ::close(listener);
    }
  }
  if (failure.error == 0 && go >= 0) {
    // An error of 0: entered, waiting.
    if (::write(report, &failure, sizeof failure) != static_cast<ssize_t>(sizeof failure))
      ::_exit(127);
    char byte = 0;
    ssize_t got;
    while ((got = ::read(go, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) ::_exit(127);
  }
  if (failure.error == 0) {
    // Its soft open-file limit is the one we were started with, not ours:
    // set last, so that none of its opens above meets a number of ours.
    if (const rlim_t before = open_file_limit_before_raise(); before != 0) {
      rlimit limit{};
      if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > before) {
        limit.rlim_cur = before;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
    }
    // Its streams alone, as the held start leaves them.
    close_unpassed_at_exec(report);
    ::execve(child.path, child.argv, child.envp);
    failure.error = errno;
    failure.step = child.path;
    failure.exec = true;
  }
  // The step is a literal of this same program or a text the confinement
  // or the launch holds, which the parent keeps until it has read this:
  // valid there.
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// A failure the child reported on `report`; none at its end (exec, or an
// exit without a word).
std::optional<ForkFailure> read_failure(int report) {
  ForkFailure failure;
  ssize_t got;
  while ((got = ::read(report, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) return failure;
  return std::nullopt;
}

void reap_quietly(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The held start's report is read as our own.
static_assert(sizeof(holder::HeldReport) == sizeof(ForkFailure) &&
              offsetof(holder::HeldReport, error) == offsetof(ForkFailure, error) &&
              offsetof(holder::HeldReport, step) == offsetof(ForkFailure, step) &&
              offsetof(holder::HeldReport, exec) == offsetof(ForkFailure, exec));

// What a spawned child reads of us and writes back: it shares our memory
// until it execs or exits, and we wait meanwhile.
struct Spawn {
  const ForkedChild* child = nullptr;
  rlim_t open_file_limit = 0;  // 0: left as it is
  int error = 0;
  const char* step = nullptr;
  bool exec = false;
  // A held start: the program it becomes once confined, its arguments,
  // and its report and release (`go`; `go_ours` is our end).
  int held_start = -1;
  char* const* held_argv = nullptr;
  int report = -1;
  int go = -1;
  int go_ours = -1;
  bool namespaces_made = false;
  pid_t parent = 0;
};

// The kernel's signal set, whatever libc's is.
using KernelSigset = std::uint64_t;

// Makes `fd` the child's stream `target`, kept across exec.
__attribute__((no_sanitize("address", "undefined"))) long take_stream(int fd, int target) {
  if (fd == target) return ::syscall(SYS_fcntl, fd, F_SETFD, 0);
  return ::syscall(SYS_dup3, fd, target, 0);
}

// In a spawned child, before anything else: its signals, its limit, its
// session or group and its streams. Nonzero, with errno set, on failure.
// It calls the kernel directly: libc's wrappers (and the sanitizers' in
// their place) keep state that is ours. Only errno, the calling thread's,
// is written, and that thread waits.
__attribute__((no_sanitize("address", "undefined"))) long settle(const Spawn& spawn) {
  const ForkedChild& child = *spawn.child;
  // Our handlers would run on our memory: every signal is defaulted while
  // all are still blocked, as we blocked them, then none is.
  const unsigned long defaulted[4] = {};
  for (int sig = 1; sig <= 64; ++sig)
    ::syscall(SYS_rt_sigaction, sig, defaulted, nullptr, sizeof(KernelSigset));
  const KernelSigset none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  if (child.terminal >= 0)
    return ::syscall(SYS_setsid) < 0 || ::syscall(SYS_ioctl, child.terminal, TIOCSCTTY, 0) < 0 ||
           take_stream(child.terminal, 0) < 0 || take_stream(child.terminal, 1) < 0 ||
           take_stream(child.terminal, 2) < 0;
  if (child.leads == ForkedChild::Leads::group && ::syscall(SYS_setpgid, 0, 0) < 0) return 1;
  if (child.leads == ForkedChild::Leads::session && ::syscall(SYS_setsid) < 0) return 1;
  for (int i = 0; i < 3; ++i) {
    long fd = child.stdio[i];
    if (fd == ForkedChild::inherited) continue;
    if (fd < 0) fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    const long failed = fd < 0 || take_stream(static_cast<int>(fd), i) < 0;
    if (fd != child.stdio[i] && fd > 2) ::syscall(SYS_close, fd);
    if (failed) return 1;
  }
  return 0;
}

// Its soft open-file limit back to `limit` (0: left), last before exec:
// lowered earlier, an open of the child's could meet a number of ours
// above it.
__attribute__((no_sanitize("address", "undefined"))) void limit_open_files(rlim_t limit) {
  rlimit now{};
  if (limit == 0 || ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &now) != 0 ||
      now.rlim_cur <= limit)
    return;
  now.rlim_cur = limit;
  ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &now, nullptr);
}

// The spawned child, on a stack of its own within our memory.
__attribute__((no_sanitize("address", "undefined"))) int spawned(void* argument) {
  Spawn& spawn = *static_cast<Spawn*>(argument);
  const ForkedChild& child = *spawn.child;
  long failed = settle(spawn);
  // Set, then checked: a parent gone before the signal was armed would
  // leave it unsent.
  if (failed == 0 && child.ends_with_us &&
      (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
       ::syscall(SYS_getppid) != spawn.parent))
    ::syscall(SYS_exit, 127);
  if (failed == 0 && child.cwd != nullptr && *child.cwd != '\0' &&
      ::syscall(SYS_chdir, child.cwd) < 0) {
    failed = 1;
    spawn.step = kWorkingFolderStep;
  }
  if (failed == 0) {
    limit_open_files(spawn.open_file_limit);
    // Unconfined too: nothing a program is started with relies on more
    // than its streams, and a copy of a pipe's end of ours would keep its
    // end of file from coming.
    close_unpassed_at_exec(-1);
    ::syscall(SYS_execve, child.path, child.argv, child.envp);
    spawn.step = child.path;
    spawn.exec = true;
  }
  spawn.error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

// The held child, likewise: it enters its confinement (the namespaces its
// view needs were made by the clone: a process that shares memory cannot
// make a user namespace) and becomes the held start, which reports it held.
// A failure before that it reports itself.
__attribute__((no_sanitize("address", "undefined"))) int held(void* argument) {
  Spawn& spawn = *static_cast<Spawn*>(argument);
  const ForkedChild& child = *spawn.child;
  // Our copy would keep the release from ever ending for a parent gone.
  ::syscall(SYS_close, spawn.go_ours);
  holder::HeldReport report;
  if (settle(spawn) != 0) report.error = errno;
  if (report.error == 0) {
    int listener = -1;
    report.error =
        child.confinement->enter(child.cwd, &report.step, &listener, spawn.namespaces_made, true);
    // Its filter's listener is ours to hold, never its own.
    if (report.error == 0 && listener >= 0) {
      report.step = "handing over its filter's listener";
      report.error = send_descriptor(spawn.go, listener);
      ::syscall(SYS_close, listener);
    }
  }
  if (report.error == 0) {
    report.step = "starting the agent's held start (kavo_holder)";
    // Both kept across this exec for the held start, which drops them at
    // the next.
    if (::syscall(SYS_fcntl, spawn.report, F_SETFD, 0) == 0 &&
        ::syscall(SYS_fcntl, spawn.go, F_SETFD, 0) == 0) {
      limit_open_files(spawn.open_file_limit);
      ::syscall(SYS_execveat, spawn.held_start, "", spawn.held_argv, child.envp, AT_EMPTY_PATH);
    }
    report.error = errno;
  }
  (void)!::syscall(SYS_write, spawn.report, &report, sizeof report);
  ::syscall(SYS_exit, 127);
  return 127;
}

// Runs `body` on a stack of its own in a child that shares our memory
// (and `flags`' namespaces) until it execs or exits, while we wait.
// Its pid, or the errno.
Result<pid_t, int> clone_waiting(int (*body)(void*), Spawn& spawn, int flags) {
  // The confinement's steps run in it: room enough for them (touched
  // pages only are ever made).
  constexpr std::size_t kStack = 512 * 1024;
  // Below it a page that faults: an overflow must not write on into ours.
  const auto guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* stack = ::mmap(nullptr, kStack + guard, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  if (::mprotect(stack, guard, PROT_NONE) != 0) {
    const int error = errno;
    ::munmap(stack, kStack + guard);
    return std::unexpected(error);
  }
  char* const base = static_cast<char*>(stack) + guard;
  ASAN_UNPOISON_MEMORY_REGION(base, kStack);
  spawn.open_file_limit = open_file_limit_before_raise();
  // No handler of ours may run in the child before it has defaulted them;
  // libc's own signals included, which its mask calls leave out.
  const KernelSigset all = ~KernelSigset{0};
  KernelSigset before = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &before, sizeof all);
  const pid_t pid = ::clone(body, base + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD | flags, &spawn);
  const int error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, sizeof before);
  // What the child's instrumented steps left marked on its stack is not
  // the next owner's.
  ASAN_UNPOISON_MEMORY_REGION(base, kStack);
  ::munmap(stack, kStack + guard);
  if (pid < 0) return std::unexpected(error);
  return pid;
}

// An unconfined child: cloned sharing our memory, and so our page tables,
// which a fork copies (milliseconds for a large Kavo), while we wait.
Result<pid_t, ForkFailure> spawn_unconfined(const ForkedChild& child) {
  Spawn spawn;
  spawn.child = &child;
  spawn.parent = ::getpid();
  const auto pid = clone_waiting(spawned, spawn, 0);
  if (!pid) return std::unexpected(ForkFailure{pid.error()});
  if (spawn.error != 0) {
    reap_quietly(*pid);
    return std::unexpected(ForkFailure{spawn.error, spawn.step, spawn.exec});
  }
  return *pid;
}

// What a held child reports on and waits for its release on.
struct HeldChannels {
  UniqueFd report_read, report_write;
  UniqueFd go_read, go_write;
};

Result<HeldChannels, ForkFailure> held_channels() {
  int report[2];
  int go[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(ForkFailure{errno});
  HeldChannels channels{UniqueFd(report[0]), UniqueFd(report[1]), {}, {}};
  // A socket, not a pipe: a release to a child that has died fails with
  // EPIPE instead of raising SIGPIPE here.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0)
    return std::unexpected(ForkFailure{errno});
  channels.go_read = UniqueFd(go[0]);
  channels.go_write = UniqueFd(go[1]);
  return channels;
}

// Once the child has reported itself held (or why not): its filter's
// listener taken, when it hands one.
Result<HeldChild, ForkFailure> take_held(const ForkedChild& child, pid_t pid, UniqueFd report,
                                         UniqueFd go) {
  const std::optional<ForkFailure> entered = read_failure(report.get());
  if (!entered || entered->error != 0) {
    go.reset();
    reap_quietly(pid);
    return std::unexpected(entered ? *entered : ForkFailure{ECHILD, "entering the confinement"});
  }
  // Sent before the report: here already when it has one.
  UniqueFd listener;
  if (child.confinement != nullptr && child.confinement->hands_listener()) {
    listener = receive_descriptor(go.get());
    if (!listener) {
      go.reset();
      reap_quietly(pid);
      return std::unexpected(ForkFailure{EPROTO, "handing over its filter's listener"});
    }
  }
  return HeldChild(pid, std::move(go), std::move(report), std::move(listener), child.path);
}

// A held child that becomes the confinement's held start.
Result<HeldChild, ForkFailure> start_held_sharing(const ForkedChild& child) {
  auto [report_read, report_write, go_read, go_write] = KAVO_TRY(held_channels());
  std::vector<std::string> texts = {"kavo_holder", holder::kHeldMode,
                                    std::to_string(report_write.get()),
                                    std::to_string(go_read.get()), child.path};
  for (char* const* argument = child.argv; *argument != nullptr; ++argument)
    texts.emplace_back(*argument);
  const CStringVector argv(std::move(texts));
  Spawn spawn;
  spawn.child = &child;
  spawn.held_start = child.confinement->held_start();
  spawn.held_argv = argv.data();
  spawn.report = report_write.get();
  spawn.go = go_read.get();
  spawn.go_ours = go_write.get();
  const int namespaces = child.confinement->namespaces();
  spawn.namespaces_made = namespaces != 0;
  const auto pid = clone_waiting(held, spawn, namespaces);
  if (!pid)
    return std::unexpected(
        ForkFailure{pid.error(), namespaces != 0 ? "making a user and mount namespace" : nullptr});
  report_write.reset();
  go_read.reset();
  return take_held(child, *pid, std::move(report_read), std::move(go_write));
}

}  // namespace

Result<pid_t, ForkFailure> start_found(std::string_view program, ForkedChild child) {
  const char* path = std::getenv("PATH");
  std::string search = path != nullptr ? path : "/bin:/usr/bin";
  // A relative entry is looked in from the child's folder, where it runs.
  if (child.cwd != nullptr && *child.cwd != '\0') {
    std::string within;
    std::size_t start = 0;
    for (std::size_t end; start <= search.size(); start = end + 1) {
      end = std::min(search.find(':', start), search.size());
      const std::string entry = search.substr(start, end - start);
      if (!within.empty() || start != 0) within += ':';
      within += entry.starts_with('/') ? entry
                : entry.empty()        ? std::string(child.cwd)
                                       : std::string(child.cwd) + "/" + entry;
    }
    search = std::move(within);
  }
  auto found = resolve_program(program, search);
  if (!found) return std::unexpected(ForkFailure{found.error()});
  child.path = found->c_str();
  return start_forked(child);
}

Result<pid_t, ForkFailure> start_forked(const ForkedChild& child) {
  if (child.confinement == nullptr) return spawn_unconfined(child);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(ForkFailure{errno});
  UniqueFd report_read(report[0]), report_write(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(ForkFailure{errno});
  if (pid == 0) become(child, report_write.get(), -1, -1);
  report_write.reset();
  if (auto failure = read_failure(report_read.get())) {
    reap_quietly(pid);
    return std::unexpected(*failure);
  }
  return pid;
}

Result<HeldChild, ForkFailure> start_held(const ForkedChild& child) {
  if (child.confinement != nullptr && child.confinement->held_start() >= 0)
    return start_held_sharing(child);
  auto [report_read, report_write, go_read, go_write] = KAVO_TRY(held_channels());
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(ForkFailure{errno});
  if (pid == 0) become(child, report_write.get(), go_read.get(), go_write.get());
  report_write.reset();
  go_read.reset();
  return take_held(child, pid, std::move(report_read), std::move(go_write));
}

HeldChild& HeldChild::operator=(HeldChild&& other) noexcept {
  if (this != &other) {
    drop();
    pid_ = std::exchange(other.pid_, -1);
    go_ = std::move(other.go_);
    report_ = std::move(other.report_);
    listener_ = std::move(other.listener_);
    program_ = other.program_;
  }
  return *this;
}

HeldChild::~HeldChild() { drop(); }

void HeldChild::drop() {
  if (pid_ <= 0) return;
  // Its wait for the release ends without one: it exits.
  go_.reset();
  report_.reset();
  reap_quietly(std::exchange(pid_, -1));
}

Result<pid_t, ForkFailure> HeldChild::release() {
  if (pid_ <= 0) return std::unexpected(ForkFailure{ECHILD});
  const char go = 1;
  ssize_t put;
  while ((put = ::send(go_.get(), &go, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  const int error = put == 1 ? 0 : errno;
  go_.reset();
  std::optional<ForkFailure> failure;
  if (error != 0)
    failure = ForkFailure{error};
  else
    failure = read_failure(report_.get());
  report_.reset();
  const pid_t pid = std::exchange(pid_, -1);
  // The held start names no text of ours.
  if (failure && failure->exec && failure->step == nullptr) failure->step = program_;
  if (failure) {
    reap_quietly(pid);
    return std::unexpected(*failure);
  }
  return pid;
}

}  // namespace kavo::infrastructure
