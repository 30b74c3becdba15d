#include "infrastructure/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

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
    if (::setpgid(0, 0) != 0) failure.error = errno;
    // A stream not given is /dev/null: left closed, its number would go
    // to the program's first open.
    for (int i = 0; i < 3 && failure.error == 0; ++i) {
      int fd = child.stdio[i];
      if (fd < 0 && (fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY)) < 0)
        failure.error = errno;
      else if (::dup2(fd, i) < 0)
        failure.error = errno;
      else if (fd != child.stdio[i] && fd > 2)
        ::close(fd);
    }
  }
  if (failure.error == 0) {
    if (child.confinement != nullptr)
      failure.error = child.confinement->enter(child.cwd, &failure.step);
    else if (child.cwd != nullptr && *child.cwd != '\0' && ::chdir(child.cwd) != 0)
      failure.error = errno;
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

}  // namespace

Result<pid_t, ForkFailure> start_forked(const ForkedChild& child) {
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
  int report[2];
  int go[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(ForkFailure{errno});
  UniqueFd report_read(report[0]), report_write(report[1]);
  // A socket, not a pipe: a release to a child that has died fails with
  // EPIPE instead of raising SIGPIPE here.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0)
    return std::unexpected(ForkFailure{errno});
  UniqueFd go_read(go[0]), go_write(go[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(ForkFailure{errno});
  if (pid == 0) become(child, report_write.get(), go_read.get(), go_write.get());
  report_write.reset();
  go_read.reset();
  const std::optional<ForkFailure> entered = read_failure(report_read.get());
  if (!entered || entered->error != 0) {
    reap_quietly(pid);
    return std::unexpected(entered ? *entered : ForkFailure{ECHILD, "entering the confinement"});
  }
  return HeldChild(pid, std::move(go_write), std::move(report_read));
}

HeldChild& HeldChild::operator=(HeldChild&& other) noexcept {
  if (this != &other) {
    drop();
    pid_ = std::exchange(other.pid_, -1);
    go_ = std::move(other.go_);
    report_ = std::move(other.report_);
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
  if (failure) {
    reap_quietly(pid);
    return std::unexpected(*failure);
  }
  return pid;
}

}  // namespace kavo::infrastructure
