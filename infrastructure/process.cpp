#include "infrastructure/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/invariant.hpp"
#include "infrastructure/child.hpp"

namespace kavo::infrastructure {

using domain::Output;
using domain::ProcessError;
using domain::SpawnSpec;
using Clock = std::chrono::steady_clock;

namespace {

ProcessError spawn_failure(const SpawnSpec& spec, int error) {
  return ProcessError::Spawn{spec.program + ": " + errno_text(error)};
}

int milliseconds_until(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Kills the whole group and reaps the child, so that an abandoned run
// leaves nothing behind.
void abandon(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<Output, ProcessError> LocalProcessSpawner::run(const SpawnSpec& spec) {
  auto out = KAVO_TRY(run_until(spec, std::nullopt, std::numeric_limits<std::size_t>::max()));
  KAVO_INVARIANT(out.has_value(), "a run without deadline always completes");
  return std::move(*out);
}

Result<std::optional<Output>, ProcessError> LocalProcessSpawner::run_with_deadline(
    const SpawnSpec& spec, std::chrono::milliseconds limit, std::size_t keep) {
  return run_until(spec, Clock::now() + limit, keep);
}

Result<std::optional<Output>, ProcessError> LocalProcessSpawner::run_until(
    const SpawnSpec& spec, std::optional<Clock::time_point> deadline, std::size_t keep) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_failure(spec, errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_failure(spec, errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  const CStringVector argv = child_argv(spec);
  const CStringVector envp = child_environment(spec.env);
  ForkedChild child;
  child.argv = argv.data();
  child.envp = envp.data();
  if (spec.cwd != "/") child.cwd = spec.cwd.c_str();
  // Nothing to read: a terminal we were started from is never taken.
  child.stdio[0] = -1;
  child.stdio[1] = out_write.get();
  child.stdio[2] = err_write.get();
  // This thread waits for it to its end: Kavo's end is its end too.
  child.ends_with_us = true;
  auto started = start_found(spec.program, child);
  if (!started) return std::unexpected(spawn_failure(spec, started.error().error));
  const pid_t pid = *started;
  out_write.reset();
  err_write.reset();

  // A descriptor that becomes readable when the child ends; without one the
  // child is waited for once both pipes have closed.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Output output;
  std::optional<ChildEnd> ended;
  std::array<char, 65536> buffer{};
  while (out_read || err_read || (pidfd && !ended)) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (out_read) fds[n++] = {out_read.get(), POLLIN, 0};
    if (err_read) fds[n++] = {err_read.get(), POLLIN, 0};
    if (pidfd && !ended) fds[n++] = {pidfd.get(), POLLIN, 0};
    const int ready = ::poll(fds.data(), n, milliseconds_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      abandon(pid);
      return std::unexpected(spawn_failure(spec, error));
    }
    if (ready == 0 && deadline && Clock::now() >= *deadline) {
      abandon(pid);
      return std::optional<Output>();
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == pidfd.get()) {
        ended = reap_if_ended(pid);
        continue;
      }
      UniqueFd& source = fds[i].fd == out_read.get() ? out_read : err_read;
      auto& sink = fds[i].fd == out_read.get() ? output.stdout_bytes : output.stderr_bytes;
      const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
      if (got > 0) {
        const std::size_t room = keep - std::min(keep, sink.size());
        const auto take =
            static_cast<std::ptrdiff_t>(std::min(room, static_cast<std::size_t>(got)));
        sink.insert(sink.end(), buffer.begin(), buffer.begin() + take);
      } else if (got == 0) {
        source.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int error = errno;
        abandon(pid);
        return std::unexpected(spawn_failure(spec, error));
      }
    }
  }
  if (!ended) ended = reap(pid);
  output.status = ended->exit_status();
  return std::optional<Output>(std::move(output));
}

}  // namespace kavo::infrastructure
