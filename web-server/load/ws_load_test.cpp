// The server under a bounded load on 127.0.0.1: 64 WebSockets of four
// devices whose terminals print, beside 200 paired HTTP clients holding
// their requests open at once, all in their budgets' places. Every client
// is answered in full; once all are gone and the server stopped, the
// process has the descriptors, threads and children it had before.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "application/terminal/usecases.hpp"
#include "backend/dto/ids.hpp"
#include "web-server/testing/harness.hpp"
#include "web-server/testing/ws_client.hpp"

namespace kavo::web_server::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kSockets = 64;
constexpr int kDevices = 4;
constexpr int kHttpClients = 200;

// Every wait of the run shares one end, so the whole test is over within
// 30 s whatever hangs.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds budget) : end_(std::chrono::steady_clock::now() + budget) {}
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      end_ - std::chrono::steady_clock::now()));
  }
  bool passed() const { return left().count() == 0; }

 private:
  std::chrono::steady_clock::time_point end_;
};

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Processes whose parent is this one, zombies included.
std::size_t children() {
  const pid_t self = ::getpid();
  std::size_t n = 0;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid: the name may hold blanks and brackets.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    const std::string rest = line.substr(close + 4);
    pid_t parent = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (parent == self) ++n;
  }
  ::closedir(d);
  return n;
}

struct Counts {
  std::size_t fds = 0, threads = 0, kids = 0;
  static Counts now() { return {entries("/proc/self/fd"), entries("/proc/self/task"), children()}; }
  friend bool operator==(const Counts&, const Counts&) = default;
};

void PrintTo(const Counts& c, std::ostream* os) {
  *os << fmt::format("{{fds {}, threads {}, children {}}}", c.fds, c.threads, c.kids);
}

std::string invoke_request(const Harness& h, const std::string& cookie) {
  const std::string body = R"({"command":"health","args":{"note":"load"}})";
  return "POST /api/invoke HTTP/1.1\r\nHost: x\r\nOrigin: " + h.origin() + "\r\n" + cookie +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One socket's run: opens a terminal that prints `lines` numbered lines,
// reads its output whole (each `seq` once, in order), then closes it.
// Empty when all went well, else what went wrong.
std::string run_socket(Harness& h, const std::string& cookie, int lines, const Deadline& end,
                       std::latch* opened, const std::atomic<bool>* go) {
  WsClient ws(h.port, ws_headers(h, cookie));
  const auto fail = [&](std::string what) {
    if (opened != nullptr) opened->count_down();
    return what;
  };
  if (!ws.head().starts_with("HTTP/1.1 101 ")) return fail("upgrade: " + ws.head());
  ws.send(text(R"({"id":"o","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/bin/sh"}})"));
  auto attached = ws.next_of("terminal.attached", end.left());
  if (!attached) return fail("no terminal.attached");
  if (opened != nullptr) opened->count_down();
  while (go != nullptr && !go->load() && !end.passed()) std::this_thread::sleep_for(1ms);
  const json::Value& p = *attached->find("payload");
  const std::string session(p.find("session")->find("sessionId")->as_string());
  std::string seen;
  for (const auto& kept : p.find("scrollback")->as_array())
    seen += unbase64(kept.find("bytesBase64")->as_string());
  std::uint64_t seq = p.find("nextSeq")->as_unsigned();
  // The echo of the typed line shows the sum unworked: only the output
  // holds the marker.
  ws.send(input("i", session, fmt::format("seq 1 {}; echo load-$((1+1))-done\n", lines)));
  seen += read_output(ws, session, &seq, "load-2-done", end.left());
  const std::string last = fmt::format("\r\n{}\r\nload-2-done", lines);
  if (seen.find(last) == std::string::npos) return "output cut short after " + std::to_string(seen.size()) + " bytes";
  ws.send(text(R"({"id":"c","kind":"terminal.close","payload":{"sessionId":")" + session + R"("}})"));
  if (!ws.next_of("terminal.status", end.left())) return "no terminal.status";
  return {};
}

// One HTTP client's answer's status line; the request goes in two parts
// with `go` between (the head whole, so that it shows its session), so
// that every client holds its place at once.
std::string run_http(const Harness& h, const std::string& request, const Deadline& end,
                     std::latch& connected, const std::atomic<bool>& go) {
  const int fd = connect_to(h.port);
  if (fd < 0) {
    connected.count_down();
    return "no connection";
  }
  const std::size_t half = request.find("\r\n\r\n") + 4 + 10;
  send_all(fd, std::string_view(request).substr(0, half));
  connected.count_down();
  while (!go.load() && !end.passed()) std::this_thread::sleep_for(1ms);
  send_all(fd, std::string_view(request).substr(half));
  const Answer answer = read_until_closed(fd, end.left());
  ::close(fd);
  return status_line(answer.bytes);
}

TEST(Load, SocketsWithPrintingTerminalsBesideHttpClientsHeldAtOnce) {
  const Deadline end(30s);
  // Room for every socket of both ends, every terminal and every thread.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  // A small run first: what is made once per process (the libraries' own
  // state) is then there before the counts are taken.
  {
    Harness warm;
    const std::string cookie = pair_device(warm);
    EXPECT_EQ(run_socket(warm, cookie, 10, end, nullptr, nullptr), "");
    EXPECT_EQ(status_line(exchange(warm.port, {invoke_request(warm, cookie)}).bytes), "HTTP/1.1 200 OK");
    (void)warm.server->stop();
  }
  const Counts before = Counts::now();
  {
    Harness h;
    std::vector<std::string> cookies;
    for (int d = 0; d < kDevices; ++d) cookies.push_back(pair_device(h, fmt::format("d{}", d)));
    const std::string request = invoke_request(h, cookies[0]);

    std::latch opened(kSockets);
    std::latch connected(kHttpClients);
    std::atomic<bool> go{false};
    std::vector<std::string> socket_errors(kSockets), statuses(kHttpClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSockets; ++i)
      threads.emplace_back([&, i] {
        socket_errors[i] = run_socket(h, cookies[i % kDevices], 5'000, end, &opened, &go);
      });
    // Every socket holds its place before the HTTP clients come.
    opened.wait();
    for (int i = 0; i < kHttpClients; ++i)
      threads.emplace_back([&, i] { statuses[i] = run_http(h, request, end, connected, go); });
    connected.wait();
    // The server holds every one of them at once, each in its budget.
    const AdmissionCounts all{0, kHttpClients, kSockets};
    while (h.server->admission_counts() != all && !end.passed()) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(h.server->admission_counts(), all);
    go = true;
    for (auto& t : threads) t.join();
    for (int i = 0; i < kSockets; ++i) EXPECT_EQ(socket_errors[i], "") << "socket " << i;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "HTTP/1.1 200 OK"), kHttpClients);
    while (h.server->active_connections() > 0 && !end.passed()) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(h.server->active_connections(), 0u);
    ASSERT_TRUE(h.server->stop());
  }
  Counts after = Counts::now();
  while (!(after == before) && !end.passed()) {
    std::this_thread::sleep_for(10ms);
    after = Counts::now();
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace kavo::web_server::testing
