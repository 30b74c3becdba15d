// Terminal throughput: a child `cat`s 64 MiB into its terminal, read
// through the adapter (reader thread, scrollback ring, one subscriber whose
// bounded channel paces the reader),
// beside the same `cat` read from a bare terminal in an 8 KiB loop and from
// a pipe, the ceiling.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "infrastructure/pty.hpp"

namespace {

constexpr std::size_t kBytes = 64u << 20;

// One file for all three, without line feeds, so that the terminal's
// output processing adds nothing.
const std::string& payload() {
  static const std::string path = [] {
    std::string p = "/tmp/kavo-pty-bench-" + std::to_string(::getpid()) + ".bin";
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    for (std::size_t i = 0; i < kBytes / block.size(); ++i)
      std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    std::atexit(
        [] { ::unlink(("/tmp/kavo-pty-bench-" + std::to_string(::getpid()) + ".bin").c_str()); });
    return p;
  }();
  return path;
}

void exec_cat(int out_fd, bool terminal) {
  if (terminal) {
    ::setsid();
    ::ioctl(out_fd, TIOCSCTTY, 0);
    ::dup2(out_fd, 0);
  }
  ::dup2(out_fd, 1);
  const char* argv[] = {"cat", payload().c_str(), nullptr};
  ::execvp("cat", const_cast<char* const*>(argv));
  ::_exit(127);
}

std::size_t drain(int fd) {
  std::array<char, 8192> buffer;
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return total;  // EIO once the terminal's last writer is gone
    total += static_cast<std::size_t>(got);
  }
}

void finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_PtyCatThroughAdapter(benchmark::State& state) {
  payload();
  auto adapter = kavo::infrastructure::PtyAdapter::create();
  std::size_t bytes = 0;
  for (auto _ : state) {
    kavo::domain::SpawnSpec spec;
    spec.program = "sh";
    // Waits for a line so that the subscription sees every byte.
    spec.args = {"-c", "stty -echo; read go; exec cat '" + payload() + "'"};
    // A char, not "/": g++ 12 warns falsely (-Wrestrict) over a one-letter literal.
    spec.cwd = '/';
    auto id = adapter->spawn(spec, 24, 80);
    if (!id) {
      state.SkipWithError(id.error().message().c_str());
      return;
    }
    auto stream = adapter->subscribe_output(*id);
    const std::uint8_t go[] = {'\n'};
    (void)adapter->write(*id, go);
    while (auto chunk = (*stream)->next()) bytes += chunk->size();
    (void)adapter->kill(*id);
  }
  finish(state, bytes);
}

void BM_PtyCatBareLoop(benchmark::State& state) {
  payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    const pid_t pid = ::fork();
    if (pid == 0) exec_cat(slave, true);
    ::close(slave);
    bytes += drain(master);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
  }
  finish(state, bytes);
}

void BM_PipeCat(benchmark::State& state) {
  payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) exec_cat(fds[1], false);
    ::close(fds[1]);
    bytes += drain(fds[0]);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
  }
  finish(state, bytes);
}

BENCHMARK(BM_PtyCatThroughAdapter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PtyCatBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipeCat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
