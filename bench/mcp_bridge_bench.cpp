// The stdio bridge an agent CLI starts for every MCP session (and every
// structured turn): a JSON-RPC round trip through the real `kavo
// mcp-server` to an echo server on a Unix socket, beside the same round
// trip straight on the socket; lines per second over 10,000 lines; and
// the time from exec to the handshake arriving at the server.
//
// `kavo` is looked up beside this benchmark: <build>/desktop/kavo.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string kavo_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "desktop" /
          "kavo")
      .string();
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads whole lines from a descriptor through a buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool next(std::string& line) {
    for (;;) {
      const std::size_t lf = buf_.find('\n');
      if (lf != std::string::npos) {
        line.assign(buf_, 0, lf + 1);
        buf_.erase(0, lf + 1);
        return true;
      }
      char chunk[8192];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// Echoes every line after the handshake on each connection, one thread per
// connection; the handshake's arrival time is kept for the start benchmark.
class EchoServer {
 public:
  EchoServer() {
    char tmpl[] = "/tmp/kavo-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/echo.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        workers_.emplace_back([this, conn] { serve(conn); });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  // Close each connection right after its handshake (for the start test).
  bool hang_up_after_handshake = false;
  std::atomic<std::int64_t> handshake_at{0};

 private:
  void serve(int conn) {
    LineReader in(conn);
    std::string line;
    if (in.next(line)) handshake_at = Clock::now().time_since_epoch().count();
    if (!hang_up_after_handshake)
      while (in.next(line) && write_all(conn, line)) {
      }
    ::close(conn);
  }

  std::string dir_;
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

struct Bridge {
  pid_t pid = -1;
  int in = -1;   // the bridge's standard input
  int out = -1;  // its standard output

  explicit Bridge(const std::string& endpoint) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    std::string program = kavo_path();
    std::string mode = "mcp-server", flag = "--endpoint", path = endpoint;
    char* argv[] = {program.data(), mode.data(), flag.data(), path.data(), nullptr};
    ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = from[0];
  }
  ~Bridge() {
    if (in >= 0) ::close(in);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

int connect_direct(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  write_all(fd, "{\"project\":\"\",\"requester\":\"\"}\n");
  return fd;
}

const std::string kRequest =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"kavo_ticket_"
    "list\",\"arguments\":{\"limit\":20}}}\n";

// One request and its answer at a time; the median of the iterations.
void round_trips(benchmark::State& state, int write_fd, int read_fd) {
  LineReader answers(read_fd);
  std::string line;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!write_all(write_fd, kRequest) || !answers.next(line)) {
      state.SkipWithError("the round trip broke off");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
}

void BM_McpBridgeRoundTrip(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  EchoServer server;
  Bridge bridge(server.path());
  round_trips(state, bridge.in, bridge.out);
}
BENCHMARK(BM_McpBridgeRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_McpSocketRoundTrip(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  EchoServer server;
  const int fd = connect_direct(server.path());
  round_trips(state, fd, fd);
  ::close(fd);
}
BENCHMARK(BM_McpSocketRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// 10,000 lines written by one thread while this one reads the answers.
void BM_McpBridgeLines(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr int kLines = 10'000;
  EchoServer server;
  Bridge bridge(server.path());
  LineReader answers(bridge.out);
  std::string line;
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < kLines; ++i) write_all(bridge.in, kRequest);
    });
    int got = 0;
    while (got < kLines && answers.next(line)) ++got;
    writer.join();
    if (got != kLines) state.SkipWithError("answers went missing");
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_McpBridgeLines)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the spawn until the server has the handshake line; the server then
// hangs up, which ends the bridge at once.
void BM_McpBridgeStart(benchmark::State& state) {
  EchoServer server;
  server.hang_up_after_handshake = true;
  std::vector<double> millis;
  for (auto _ : state) {
    server.handshake_at = 0;
    const auto start = Clock::now();
    {
      Bridge bridge(server.path());
      pollfd p{bridge.out, POLLIN, 0};
      ::poll(&p, 1, 10'000);  // the end of its output: it has finished
      const auto at = server.handshake_at.load();
      if (at == 0) {
        state.SkipWithError("no handshake");
        return;
      }
      millis.push_back(
          std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(at)) - start)
              .count());
    }
  }
  std::sort(millis.begin(), millis.end());
  if (!millis.empty()) state.counters["median_ms"] = millis[millis.size() / 2];
}
BENCHMARK(BM_McpBridgeStart)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The machine's own price of a spawn, beside the bridge's start: /bin/true
// started and reaped.
void BM_SpawnTrueBaseline(benchmark::State& state) {
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    pid_t pid = -1;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot spawn /bin/true");
      return;
    }
    ::waitpid(pid, nullptr, 0);
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  if (!millis.empty()) state.counters["median_ms"] = millis[millis.size() / 2];
}
BENCHMARK(BM_SpawnTrueBaseline)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
