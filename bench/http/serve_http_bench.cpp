// Requests per second of the web client's files: `kavo --serve` beside a
// bare Asio file server over the same web root, in the same run. Each
// request is a GET on a connection of its own (index.html and the JS
// bundle in turns), 64 connections at once, 10 s a round; the rounds
// alternate so neither server has the machine's quieter moments alone.
//
//   kavo_serve_http_bench [seconds per round] [rounds]    (default: 10, 2)
//
// The bare server opens the file on each request and sends it with
// sendfile, then closes: what nginx does with keepalive_timeout 0.
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <fmt/core.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using asio::awaitable;
using asio::ip::tcp;
const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 64;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// ------------------------------------------------------------ bare server

std::string_view content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// The head, then the file straight from the page cache with sendfile, as
// nginx sends it.
awaitable<void> bare_connection(tcp::socket socket, const fs::path& root) {
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
    if (ec) co_return;
    head.append(chunk, n);
    if (head.size() > 65536) co_return;
  }
  // "GET /path HTTP/1.1"
  const auto first = head.find(' ');
  const auto second = head.find(' ', first + 1);
  std::string path = head.substr(first + 1, second - first - 1);
  if (path == "/") path = "/index.html";
  const int fd = path.find("..") == std::string::npos ? ::open((root / path.substr(1)).c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    const std::string_view missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)co_await asio::async_write(socket, asio::buffer(missing), tuple);
    co_return;
  }
  const std::string out = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                                      content_type(path), st.st_size);
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(out), tuple);
  off_t offset = 0;
  socket.native_non_blocking(true);
  while (!wec && offset < st.st_size) {
    const ssize_t sent = ::sendfile(socket.native_handle(), fd, &offset, static_cast<std::size_t>(st.st_size - offset));
    if (sent > 0) continue;
    if (sent < 0 && errno == EAGAIN) {
      auto [aec] = co_await socket.async_wait(tcp::socket::wait_write, tuple);
      if (aec) break;
      continue;
    }
    break;
  }
  ::close(fd);
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

awaitable<void> bare_accept(tcp::acceptor& acceptor, const fs::path& root) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), bare_connection(std::move(socket), root), asio::detached);
  }
}

struct BareServer {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<std::thread> threads;

  BareServer(const fs::path& root, unsigned thread_count) {
    asio::co_spawn(io, bare_accept(acceptor, root), asio::detached);
    for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~BareServer() {
    io.stop();
    for (auto& t : threads) t.join();
  }
  unsigned short port() const { return acceptor.local_endpoint().port(); }
};

// ------------------------------------------------------------- the load

struct Tally {
  std::atomic<std::uint64_t> ok{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> bytes{0};
};

struct Target {
  std::string path;
  std::size_t length;
};

awaitable<void> client(tcp::endpoint server, const std::vector<Target>& targets, int first,
                       Clock::time_point end, Tally& tally) {
  auto executor = co_await asio::this_coro::executor;
  std::string answer;
  char chunk[65536];
  for (int i = first; Clock::now() < end; ++i) {
    const Target& target = targets[static_cast<std::size_t>(i) % targets.size()];
    tcp::socket socket(executor);
    auto [cec] = co_await socket.async_connect(server, tuple);
    if (cec) {
      ++tally.failed;
      continue;
    }
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: kavo-bench\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                    target.path, server.port());
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(request), tuple);
    if (wec) {
      ++tally.failed;
      continue;
    }
    answer.clear();
    for (;;) {
      auto [rec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
      answer.append(chunk, n);
      if (rec) break;
    }
    const auto head_end = answer.find("\r\n\r\n");
    const bool whole = answer.starts_with("HTTP/1.1 200") && head_end != std::string::npos &&
                       answer.size() - head_end - 4 == target.length;
    if (whole) {
      ++tally.ok;
      tally.bytes += answer.size();
    } else {
      ++tally.failed;
    }
  }
}

struct Round {
  double requests_per_s;
  double mb_per_s;
  std::uint64_t failed;
};

Round load(unsigned short port, const std::vector<Target>& targets, double seconds) {
  asio::io_context io;
  Tally tally;
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int c = 0; c < kConnections; ++c)
    asio::co_spawn(io, client(server, targets, c, end, tally), asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(tally.ok) / took, static_cast<double>(tally.bytes) / took / 1e6, tally.failed.load()};
}

// ------------------------------------------------------------- kavo --serve

unsigned short free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

bool accepts(unsigned short port) {
  asio::io_context io;
  tcp::socket s(io);
  std::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

pid_t start_kavo(const std::string& kavo, unsigned short port, const fs::path& home) {
  const std::string listen = fmt::format("127.0.0.1:{}", port);
  const std::string data = (home / "app").string();
  std::vector<std::string> args = {kavo, "--serve", "--listen", listen, "--app-data-dir", data};
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its startup lines would mix with the figures.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string errors = (home / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, kavo.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string kavo = KAVO_EXE;
  const fs::path root = fs::path(kavo).parent_path() / "web";
  const std::string index = read_file(root / "index.html");
  std::smatch found;
  if (index.empty() || !std::regex_search(index, found, std::regex(R"re(src="\.?(/assets/[^"]+\.js)")re"))) {
    fmt::print(stderr, "no web build with a JS bundle in {}: run npm run build:web, then build kavo\n", root.string());
    return 1;
  }
  const std::string bundle = found[1].str();
  const std::vector<Target> targets = {{"/index.html", index.size()},
                                       {bundle, read_file(root / bundle.substr(1)).size()}};

  const fs::path home = fs::temp_directory_path() / fmt::format("kavo-http-bench-{}", getpid());
  fs::create_directories(home);
  const unsigned short kavo_port = free_port();
  const pid_t pid = start_kavo(kavo, kavo_port, home);
  if (pid < 0) {
    fmt::print(stderr, "could not start {}\n", kavo);
    return 1;
  }
  for (int i = 0; i < 300 && !accepts(kavo_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // As many threads as kavo's own I/O threads.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  BareServer bare(root, threads);

  fmt::print("[bench] GET index.html ({} B) and {} ({} B) in turns, one per connection, {} connections, "
             "{} s a round, {} server threads\n",
             targets[0].length, bundle, targets[1].length, kConnections, seconds, threads);
  // A short round each first, so neither pays for the other's warm-up.
  (void)load(kavo_port, targets, 1.0);
  (void)load(bare.port(), targets, 1.0);
  std::vector<double> kavo_rps, bare_rps;
  for (int r = 0; r < rounds; ++r) {
    const Round k = load(kavo_port, targets, seconds);
    const Round b = load(bare.port(), targets, seconds);
    kavo_rps.push_back(k.requests_per_s);
    bare_rps.push_back(b.requests_per_s);
    fmt::print("round {}: kavo --serve {:8.0f} req/s {:7.1f} MB/s ({} failed); bare Asio {:8.0f} req/s {:7.1f} MB/s ({} failed); "
               "kavo at {:.0f} % of bare\n",
               r + 1, k.requests_per_s, k.mb_per_s, k.failed, b.requests_per_s, b.mb_per_s, b.failed,
               100.0 * k.requests_per_s / b.requests_per_s);
  }
  double k_sum = 0, b_sum = 0;
  for (double x : kavo_rps) k_sum += x;
  for (double x : bare_rps) b_sum += x;
  fmt::print("mean: kavo --serve {:.0f} req/s, bare {:.0f} req/s: {:.0f} % (goal 50 %)\n", k_sum / rounds,
             b_sum / rounds, 100.0 * k_sum / b_sum);

  // What kavo said of failed requests, if any failed.
  const std::string said = read_file(home / "stderr.txt");
  if (!said.empty()) fmt::print("kavo's stderr, last lines:\n{}\n", said.substr(said.size() > 2000 ? said.size() - 2000 : 0));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
