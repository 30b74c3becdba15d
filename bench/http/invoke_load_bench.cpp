// The remote-access server in process over a real backend core, on
// 127.0.0.1, under 64 paired clients calling `health`, `list_projects`,
// `ticket_list` and `git_status` in turns, one request per connection:
// requests per second and the latency's p50 and p99, quiet and then
// during attacks (300 strangers trickling heads and bodies; 300 sockets of
// one device). Then five rounds of 12 sockets that never read while their
// terminals print: the process's resident memory before and after each.
//
//   kavo_invoke_load_bench [seconds per round]    (default: 10)
//
// The same source builds against an older tree of the server, whose
// figures it then prints for the quiet load (the attacks and the queue
// bounds are the newer server's).
#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "application/terminal/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/terminals.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/project.hpp"
#include "web-server/server.hpp"
#include "web-server/ws_codec.hpp"

#if __has_include("web-server/admission.hpp")
#define KAVO_BENCH_LIMITS 1
#endif

namespace {

namespace fs = std::filesystem;
using namespace kavo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 64;
constexpr const char* kProject = "11111111-1111-4111-8111-111111111111";

struct QuietLogger : web_server::SecurityLogger {
  void log(web_server::SecurityLogEvent) override {}
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The whole answer, until the server closes (or 10 s pass).
std::string ask(std::uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, request);
  std::string out;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string post(std::uint16_t port, const std::string& path, const std::string& body,
                 const std::string& cookie) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nOrigin: http://127.0.0.1:{}\r\n{}Content-Length: {}\r\n\r\n{}",
                     path, port, cookie.empty() ? "" : cookie + "\r\n", body.size(), body);
}

std::size_t rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

struct Figures {
  double per_s = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::size_t failed = 0;
};

// 64 clients for `seconds`, each request on a connection of its own.
Figures load(std::uint16_t port, const std::string& cookie, double seconds) {
  const std::vector<std::string> requests = {
      post(port, "/api/invoke", R"({"command":"health"})", cookie),
      post(port, "/api/invoke", R"({"command":"list_projects"})", cookie),
      post(port, "/api/invoke", fmt::format(R"({{"command":"ticket_list","args":{{"projectId":"{}"}}}})", kProject), cookie),
      post(port, "/api/invoke", fmt::format(R"({{"command":"git_status","args":{{"projectId":"{}"}}}})", kProject), cookie),
  };
  std::vector<std::vector<double>> took(kClients);
  std::atomic<std::size_t> failed{0};
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      for (std::size_t i = static_cast<std::size_t>(c); Clock::now() < end; ++i) {
        const auto t0 = Clock::now();
        const std::string a = ask(port, requests[i % requests.size()]);
        if (!a.starts_with("HTTP/1.1 200 ")) {
          ++failed;
          continue;
        }
        took[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : took) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.failed = failed;
  if (all.empty()) return f;
  f.per_s = static_cast<double>(all.size()) / elapsed;
  f.p50_ms = all[all.size() / 2];
  f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return f;
}

void print(const char* what, const Figures& f) {
  fmt::print("{:<44} {:8.0f} req/s  p50 {:7.2f} ms  p99 {:7.2f} ms  ({} failed)\n", what, f.per_s,
             f.p50_ms, f.p99_ms, f.failed);
}

#ifdef KAVO_BENCH_LIMITS
// 300 connections that trickle a head or a body, one byte each every 50 ms
// per connection, reconnecting when the server lets one go.
class Strangers {
 public:
  explicit Strangers(std::uint16_t port) {
    for (int t = 0; t < 6; ++t)
      threads_.emplace_back([this, port, t] {
        std::vector<int> fds(50, -1);
        while (!stop_) {
          for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] >= 0 && ::send(fds[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
            if (fds[i] >= 0) ::close(fds[i]);
            fds[i] = connect_to(port);
            if (fds[i] < 0) continue;
            const std::string start = (i + static_cast<std::size_t>(t)) % 2 == 0
                                          ? std::string("GET / HTTP/1.1\r\n")
                                          : std::string("POST /api/pair HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
            send_all(fds[i], start);
          }
          std::this_thread::sleep_for(50ms);
        }
        for (const int fd : fds)
          if (fd >= 0) ::close(fd);
      });
  }
  ~Strangers() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string upgrade(std::uint16_t port, const std::string& cookie) {
  return fmt::format(
      "GET /api/ws HTTP/1.1\r\nHost: x\r\nOrigin: http://127.0.0.1:{}\r\n{}\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      port, cookie);
}

// The socket after its upgrade's answer, or -1.
int open_socket(std::uint16_t port, const std::string& cookie, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  send_all(fd, upgrade(port, cookie));
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
  if (!head.starts_with("HTTP/1.1 101 ")) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string masked_text(std::string_view payload) {
  std::string out;
  out += static_cast<char>(0x81);
  if (payload.size() <= 125) {
    out += static_cast<char>(0x80 | payload.size());
  } else {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  const char key[4] = {1, 2, 3, 4};
  out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}
#endif

std::string pair(web_server::RunningServer& server, std::uint16_t port, const std::string& name) {
  const std::string code = server.state()->generate_pairing_code().code;
  const std::string a = ask(port, post(port, "/api/pair", fmt::format(R"({{"code":"{}","name":"{}"}})", code, name), ""));
  const auto at = a.find("set-cookie: ");
  if (at == std::string::npos) return {};
  return "Cookie: " + a.substr(at + 12, a.find(';', at) - at - 12);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
  ::setrlimit(RLIMIT_NOFILE, &files);

  const fs::path home = fs::temp_directory_path() / fmt::format("kavo-invoke-bench-{}", getpid());
  const std::string root = home.string();
  for (const char* sub : {"/data", "/home", "/run", "/tmp", "/proj"}) fs::create_directories(root + sub);
  if (std::system(fmt::format("git init -q {}/proj && echo a > {}/proj/a.txt", root, root).c_str()) != 0) return 1;
  backend::core::CoreSettings settings;
  settings.env.home = root + "/home";
  settings.env.xdg_runtime_dir = root + "/run";
  settings.env.tmpdir = root + "/tmp";
  settings.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
  std::shared_ptr<backend::core::BackendCore> core = backend::core::BackendCore::build(root + "/data", std::move(settings));
  const auto project = *domain::Project::create(domain::ProjectId::from_uuid(*Uuid::parse(kProject)), "proj",
                                                *domain::ProjectPath::create(root + "/proj"), domain::RemoteLocal{},
                                                1700000000000);
  if (!core->ports->project_store->save_project(project)) return 1;

  web_server::ServerConfig config;
  config.listen = *web_server::SocketAddress::parse("127.0.0.1:0");
  config.app_data_dir = root + "/data";
  config.web_root = root + "/web";
  web_server::ServerOptions options;
  options.io_threads = std::max(2u, std::thread::hardware_concurrency());
  options.security_logger = std::make_shared<QuietLogger>();
  auto started = web_server::RunningServer::start(config, [&] { return web_server::ServerCore::from(core); }, options);
  if (!started) {
    fmt::print(stderr, "{}\n", started.error());
    return 1;
  }
  auto& server = **started;
  const std::uint16_t port = server.state()->config().listen.port;
  const std::string cookie = pair(server, port, "bench");
  fmt::print("[bench] {} clients, one request per connection, health / list_projects / ticket_list / git_status "
             "in turns, {} s a round, {} I/O threads\n",
             kClients, seconds, options.io_threads);
  (void)load(port, cookie, 1.0);
  const Figures quiet = load(port, cookie, seconds);
  print("quiet", quiet);
#ifdef KAVO_BENCH_LIMITS
  {
    Strangers strangers(port);
    std::this_thread::sleep_for(1s);
    const Figures attacked = load(port, cookie, seconds);
    print("300 strangers trickling heads and bodies", attacked);
    fmt::print("  p99 at {:.1f}x quiet (goal: within 5x)\n", attacked.p99_ms / quiet.p99_ms);
  }
  {
    const std::string hostile = pair(server, port, "hostile");
    std::vector<int> sockets;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
      const int fd = open_socket(port, hostile);
      if (fd >= 0)
        sockets.push_back(fd);
      else
        ++refused;
    }
    const Figures attacked = load(port, cookie, seconds);
    print("300 sockets of one device", attacked);
    fmt::print("  {} upgraded, {} refused; p99 at {:.1f}x quiet (goal: within 5x)\n", sockets.size(), refused,
               attacked.p99_ms / quiet.p99_ms);
    for (const int fd : sockets) ::close(fd);
  }
  // Five rounds of 12 sockets that never read, each with a terminal
  // printing without end, held until the server's write deadline (60 s)
  // or its bound closes them; here the bench closes them after 5 s.
  {
    const std::string reader = pair(server, port, "reader");
    const std::size_t before = rss_kib();
    fmt::print("never-reading sockets: RSS before {:.1f} MiB\n", static_cast<double>(before) / 1024);
    for (int round = 1; round <= 5; ++round) {
      std::vector<int> sockets;
      std::vector<std::string> terminals;
      for (int i = 0; i < 12; ++i) {
        const int fd = open_socket(port, reader, 4096);
        if (fd < 0) continue;
        send_all(fd, masked_text(R"({"id":"y","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/usr/bin/yes","args":["0123456789abcdef0123456789abcdef"]}})"));
        // The terminal's id from its first frame, to close it at the end;
        // nothing is read after it.
        std::string seen;
        char buf[256];
        constexpr std::string_view key = "\"sessionId\":\"";
        while (seen.find(key) == std::string::npos || seen.size() < seen.find(key) + key.size() + 36) {
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          seen.append(buf, static_cast<std::size_t>(n));
        }
        if (const auto at = seen.find(key); at != std::string::npos && seen.size() >= at + key.size() + 36)
          terminals.push_back(seen.substr(at + key.size(), 36));
        sockets.push_back(fd);
      }
      std::size_t most_queued = 0, most_rss = 0;
      for (int i = 0; i < 50; ++i) {
        most_queued = std::max(most_queued, server.queued().bytes);
        most_rss = std::max(most_rss, rss_kib());
        std::this_thread::sleep_for(100ms);
      }
      for (const int fd : sockets) ::close(fd);
      for (const auto& id : terminals)
        if (auto session = Uuid::parse(id))
          (void)core->terminals->close_terminal->execute(domain::SessionId::from_uuid(*session));
      for (int i = 0; i < 100 && server.queued().bytes > 0; ++i) std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(500ms);
      fmt::print("  round {}: {} sockets, queued at most {:.1f} MiB (bound {:.0f} MiB), RSS at most {:.1f} MiB, "
                 "after {:.1f} MiB\n",
                 round, sockets.size(), static_cast<double>(most_queued) / (1 << 20),
                 static_cast<double>(options.ws_total_queue_bytes) / (1 << 20),
                 static_cast<double>(most_rss) / 1024, static_cast<double>(rss_kib()) / 1024);
    }
  }
#endif
  (void)server.stop();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
