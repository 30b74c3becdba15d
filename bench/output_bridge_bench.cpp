// Terminal output on its way to a client: a child `cat`s 64 MB into its
// terminal; the adapter's reader and subscriber, a pump that hands each
// chunk to an `OutputBridge<SessionId, bytes>` and stops at the first
// answer other than Delivered, and a sink that passes chunks through a
// bounded queue to a consumer thread, as the doors' sinks do. Beside it,
// in the same run, the bare 8 KiB terminal read loop. Goal: at least 70 %
// of the bare loop. Also 64 terminals at once (8 MB each: total and
// slowest) and chat sends per second into a full replay buffer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/stream/output_bridge.hpp"
#include "infrastructure/pty.hpp"

namespace {

using namespace kavo;
using Bytes = std::vector<std::uint8_t>;
using backend::stream::OutputBridge;
using backend::stream::OutputSink;
using backend::stream::ReplayOutputBridge;
using backend::stream::SendOutcome;

std::string payload(std::size_t bytes) {
  const std::string p =
      "/tmp/kavo-bridge-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes) + ".bin";
  if (::access(p.c_str(), F_OK) == 0) return p;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  for (std::size_t i = 0; i < bytes / block.size(); ++i)
    std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
  return p;
}

struct Cleanup {
  ~Cleanup() {
    for (std::size_t mb : {8, 64})
      ::unlink(("/tmp/kavo-bridge-bench-" + std::to_string(::getpid()) + "-" +
                std::to_string(mb << 20) + ".bin")
                   .c_str());
  }
} cleanup;

// Hands chunks to a consumer thread through a bounded queue; a full queue
// holds the producer back rather than dropping terminal bytes.
class QueueSink : public OutputSink<Bytes> {
 public:
  QueueSink() : consumer_([this] { consume(); }) {}
  ~QueueSink() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    consumer_.join();
  }

  SendOutcome send(Bytes item) override {
    std::unique_lock lock(mu_);
    space_.wait(lock, [&] { return queue_.size() < kDepth || closed_; });
    if (closed_) return SendOutcome::closed();
    queue_.push_back(std::move(item));
    cv_.notify_one();
    return SendOutcome::make_delivered();
  }

  // Waits until `bytes` have been consumed.
  void wait_for(std::size_t bytes) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return consumed_ >= bytes; });
  }

 private:
  static constexpr std::size_t kDepth = 256;

  void consume() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      Bytes b = std::move(queue_.front());
      queue_.pop_front();
      space_.notify_one();
      consumed_ += b.size();
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, space_, done_;
  std::deque<Bytes> queue_;
  std::size_t consumed_ = 0;
  bool closed_ = false;
  std::thread consumer_;
};

// One terminal's run through adapter, pump, bridge and sink; its bytes.
std::size_t run_terminal(infrastructure::PtyAdapter& adapter,
                         OutputBridge<domain::SessionId, Bytes>& bridge, const std::string& file,
                         std::string& error) {
  domain::SpawnSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "stty -echo; read go; exec cat '" + file + "'"};
  // A char, not "/": g++ 12 warns falsely (-Wrestrict) over a one-letter literal.
  spec.cwd = '/';
  auto id = adapter.spawn(spec, 24, 80);
  if (!id) {
    error = id.error().message();
    return 0;
  }
  auto sink = std::make_shared<QueueSink>();
  const auto gen = bridge.register_(*id, sink);
  auto stream = adapter.subscribe_output(*id);
  const std::uint8_t go[] = {'\n'};
  (void)adapter.write(*id, go);
  std::size_t bytes = 0;
  while (auto chunk = (*stream)->next()) {
    bytes += chunk->size();
    if (!bridge.try_send_output(*id, std::move(*chunk)).delivered()) break;
  }
  sink->wait_for(bytes);
  bridge.unregister_if(*id, gen);
  (void)adapter.kill(*id);
  return bytes;
}

void finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_TerminalOutputThroughBridge(benchmark::State& state) {
  const std::string file = payload(64u << 20);
  auto adapter = infrastructure::PtyAdapter::create();
  OutputBridge<domain::SessionId, Bytes> bridge;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string error;
    bytes += run_terminal(*adapter, bridge, file, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  finish(state, bytes);
}
BENCHMARK(BM_TerminalOutputThroughBridge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

std::size_t drain(int fd) {
  std::array<char, 8192> buffer;
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return total;
    total += static_cast<std::size_t>(got);
  }
}

void BM_TerminalOutputBareLoop(benchmark::State& state) {
  const std::string file = payload(64u << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      const char* argv[] = {"cat", file.c_str(), nullptr};
      ::execvp("cat", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(slave);
    bytes += drain(master);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
  }
  finish(state, bytes);
}
BENCHMARK(BM_TerminalOutputBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// 64 terminals of 8 MB each at once through one bridge.
void BM_TerminalOutput64AtOnce(benchmark::State& state) {
  const std::string file = payload(8u << 20);
  auto adapter = infrastructure::PtyAdapter::create();
  OutputBridge<domain::SessionId, Bytes> bridge;
  std::size_t bytes = 0;
  double slowest = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::vector<double> seconds(64);
    std::atomic<std::size_t> total{0};
    for (int i = 0; i < 64; ++i) {
      threads.emplace_back([&, i] {
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        total += run_terminal(*adapter, bridge, file, error);
        seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      });
    }
    for (auto& t : threads) t.join();
    bytes += total;
    slowest = std::max(slowest, *std::max_element(seconds.begin(), seconds.end()));
  }
  finish(state, bytes);
  state.counters["slowest_s"] = slowest;
}
BENCHMARK(BM_TerminalOutput64AtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

struct Chunk {
  std::string text;
};

class Drop : public OutputSink<Chunk> {
 public:
  SendOutcome send(Chunk) override { return SendOutcome::make_delivered(); }
};

// Chat chunks into a replay buffer that is already at its limits, so each
// send also trims.
void BM_ChatSendIntoFullReplay(benchmark::State& state) {
  ReplayOutputBridge<domain::SessionId, Chunk> bridge(2000, 524288,
                                                      [](const Chunk& c) { return c.text.size(); });
  const auto key = domain::SessionId::new_random();
  bridge.register_(key, std::make_shared<Drop>());
  const Chunk chunk{std::string(300, 'x')};
  for (int i = 0; i < 4000; ++i) bridge.try_send_output(key, chunk);
  for (auto _ : state) benchmark::DoNotOptimize(bridge.try_send_output(key, chunk));
  state.counters["sends/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatSendIntoFullReplay);

}  // namespace
