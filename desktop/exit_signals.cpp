#include "desktop/exit_signals.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/invariant.hpp"
#include "diag/diag.hpp"

namespace kavo::desktop {
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe lives as long as the process: a handler still running on
// another thread while the handlers are put back must never write into a
// descriptor that was closed and reused.
int pipe_read = -1;
std::atomic<int> pipe_write{-1};
std::atomic<int> signals_seen{0};
std::atomic<bool> installed{false};
struct sigaction previous[std::size(kExitSignals)];

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_exit_signal(int signo) {
  if (signals_seen.fetch_add(1) > 0) ::_exit(128 + signo);
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(pipe_write.load(), &byte, 1);
  errno = saved;
}

bool open_pipe_once() {
  if (pipe_write.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The handler must never block; one byte per signal never fills it.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  pipe_read = fds[0];
  pipe_write.store(fds[1]);
  return true;
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> on_first) : on_first_(std::move(on_first)) {
  KAVO_INVARIANT(!installed.exchange(true), "a second exit-signal watcher in one process");
  if (!open_pipe_once()) {
    diag::diag(fmt::format("[shutdown] no pipe for the exit signals ({}); they end kavo at once",
                           std::strerror(errno)));
    return;
  }
  signals_seen.store(0);
  watcher_ = std::jthread([this] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(pipe_read, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      // A zero byte is the destructor's.
      if (n <= 0 || byte == 0) return;
      on_first_(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kExitSignals); ++i)
    ::sigaction(kExitSignals[i], &action, &previous[i]);
}

ExitSignals::~ExitSignals() {
  if (!watcher_.joinable()) {
    installed.store(false);
    return;
  }
  for (std::size_t i = 0; i < std::size(kExitSignals); ++i)
    ::sigaction(kExitSignals[i], &previous[i], nullptr);
  const unsigned char stop = 0;
  while (::write(pipe_write.load(), &stop, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  installed.store(false);
}

}  // namespace kavo::desktop
