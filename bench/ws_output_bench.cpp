// Terminal output over the WebSocket door: a child `cat`s 64 MB into a
// terminal that a browser opened over `/api/ws` of a real server on
// 127.0.0.1, and the bench's client reads the frames, decodes each
// "terminal.output" frame's JSON and Base64, and counts the bytes. Run it
// beside BM_TerminalOutputThroughBridge (output_bridge_bench.cpp) in the
// same run: goal at least 70 % of its MB/s. Also 64 sockets with a
// terminal of 8 MB each at once, shared among paired devices as the
// server admits a device's sockets: total MB/s, the slowest terminal's
// seconds, and apart the streams dropped (a socket whose output stopped
// short) and the terminals that never opened.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "backend/core/backend_core.hpp"
#include "json/json.hpp"
#include "web-server/server.hpp"
#include "web-server/session.hpp"
#include "web-server/ws_codec.hpp"

namespace {

using namespace kavo;
using namespace std::chrono_literals;

std::string payload_file(std::size_t bytes) {
  const std::string p =
      "/tmp/kavo-ws-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes) + ".bin";
  if (::access(p.c_str(), F_OK) == 0) return p;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  for (std::size_t i = 0; i < bytes / block.size(); ++i) std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
  return p;
}

struct Quiet : web_server::SecurityLogger {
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
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Sockets open at once in the 64-terminal run.
constexpr std::size_t kAtOnce = 64;

// A server over a whole backend core in a temporary folder, and the
// cookies of as many paired devices as the server's sockets per device
// take for 64 sockets at once.
struct World {
  std::string root;
  std::shared_ptr<backend::core::BackendCore> core;
  std::unique_ptr<web_server::RunningServer> server;
  std::uint16_t port = 0;
  std::vector<std::string> cookies;

  ~World() {
    if (server) (void)server->stop();
    server.reset();
    core->shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    for (std::size_t mb : {8, 64})
      ::unlink(("/tmp/kavo-ws-bench-" + std::to_string(::getpid()) + "-" + std::to_string(mb << 20) + ".bin").c_str());
  }
};

World* world() {
  static std::unique_ptr<World> slot;
  if (slot) return slot.get();
  auto w = std::make_unique<World>();
  w->root = (std::filesystem::temp_directory_path() / ("kavo-bench-ws-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(w->root + "/data");
  backend::core::CoreSettings s;
  s.env.home = w->root + "/home";
  s.env.xdg_runtime_dir = w->root + "/run";
  s.env.tmpdir = w->root + "/tmp";
  s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
  w->core = std::shared_ptr<backend::core::BackendCore>(backend::core::BackendCore::build(w->root + "/data", s));
  web_server::ServerConfig config;
  config.listen = *web_server::SocketAddress::parse("127.0.0.1:0");
  config.app_data_dir = w->root + "/data";
  web_server::ServerOptions options;
  options.security_logger = std::make_shared<Quiet>();
  auto started = web_server::RunningServer::start(
      config, [core = w->core] { return web_server::ServerCore::from(core); }, options);
  if (!started) return nullptr;
  w->server = std::move(*started);
  w->port = w->server->state()->config().listen.port;
  const std::size_t per_device = options.limits.websockets_per_device;
  for (std::size_t device = 0; device * per_device < kAtOnce; ++device) {
    const std::string code = w->server->state()->generate_pairing_code().code;
    const std::string body = fmt::format(R"({{"code":"{}","name":"bench {}"}})", code, device);
    const int fd = connect_to(w->port);
    send_all(fd, fmt::format("POST /api/pair HTTP/1.1\r\nHost: x\r\nOrigin: http://127.0.0.1:{}\r\n"
                             "Content-Length: {}\r\n\r\n{}",
                             w->port, body.size(), body));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const auto at = answer.find("set-cookie: ");
    if (at == std::string::npos) return nullptr;
    w->cookies.push_back(answer.substr(at + 12, answer.find(';', at) - at - 12));
  }
  slot = std::move(w);
  return slot.get();
}

// A browser's side of one socket: masked frames out, frames in.
class Client {
 public:
  Client(const World& w, const std::string& cookie) : fd_(connect_to(w.port)) {
    send_all(fd_, fmt::format("GET /api/ws HTTP/1.1\r\nHost: x\r\nOrigin: http://127.0.0.1:{}\r\n"
                              "Cookie: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n",
                              w.port, cookie));
    // Under 64 sockets at once the answer can come late: waited for as
    // long as an open, so that a slow one is not counted unopened.
    while (buffer_.find("\r\n\r\n") == std::string::npos)
      if (!fill(60s)) return;
    const auto end = buffer_.find("\r\n\r\n") + 4;
    upgraded_ = buffer_.starts_with("HTTP/1.1 101 ");
    start_ = end;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool upgraded() const { return upgraded_; }

  void send(std::string_view json) {
    std::string out;
    out += static_cast<char>(0x81);
    if (json.size() <= 125) {
      out += static_cast<char>(0x80 | json.size());
    } else {
      out += static_cast<char>(0x80 | 126);
      out += static_cast<char>(json.size() >> 8);
      out += static_cast<char>(json.size() & 0xFF);
    }
    const char key[4] = {1, 2, 3, 4};
    out.append(key, 4);
    for (std::size_t i = 0; i < json.size(); ++i) out += static_cast<char>(json[i] ^ key[i % 4]);
    send_all(fd_, out);
  }

  // The next frame's text; none once the server closed or `wait` passed
  // without one.
  std::optional<std::string_view> next(std::chrono::milliseconds wait) {
    for (;;) {
      if (auto frame = take()) return frame;
      if (!fill(wait)) return std::nullopt;
    }
  }

 private:
  bool fill(std::chrono::milliseconds wait) {
    if (start_ > 0 && start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > (1u << 20)) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + (1 << 16));
    const ssize_t n = ::read(fd_, buffer_.data() + had, 1 << 16);
    buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n > 0;
  }
  std::optional<std::string_view> take() {
    const std::size_t have = buffer_.size() - start_;
    if (have < 2) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[start_ + i]); };
    std::size_t header = 2;
    std::uint64_t size = b(1) & 0x7F;
    if (size == 126) {
      if (have < 4) return std::nullopt;
      size = (std::uint64_t{b(2)} << 8) | b(3);
      header = 4;
    } else if (size == 127) {
      if (have < 10) return std::nullopt;
      size = 0;
      for (std::size_t i = 2; i < 10; ++i) size = (size << 8) | b(i);
      header = 10;
    }
    if (have < header + size) return std::nullopt;
    const std::string_view frame(buffer_.data() + start_ + header, size);
    start_ += header + size;
    return frame;
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool upgraded_ = false;
};

// Base64 back to bytes through a table, into a buffer kept between frames:
// the client's own cost stays far below the server's, which is what is
// measured. -1 for text that is not padded Base64.
std::ptrdiff_t base64_decoded(std::string_view text, std::vector<std::uint8_t>& out) {
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return -1;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(text.size() / 4 * 3);
  std::uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size() - pad;
  std::size_t i = 0;
  std::int32_t bad = 0;
  for (; i + 4 <= n; i += 4) {
    const std::int32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                       d = table[in[i + 3]];
    bad |= a | b | c | d;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    *o++ = static_cast<std::uint8_t>(v >> 16);
    *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
  }
  if (bad < 0) return -1;
  std::uint32_t v = 0;
  const std::size_t rest = n - i;
  for (std::size_t k = 0; k < rest; ++k) {
    const std::int8_t x = table[in[i + k]];
    if (x < 0) return -1;
    v = (v << 6) | static_cast<std::uint32_t>(x);
  }
  if (rest == 2) *o++ = static_cast<std::uint8_t>(v >> 4);
  if (rest == 3) {
    *o++ = static_cast<std::uint8_t>(v >> 10);
    *o++ = static_cast<std::uint8_t>(v >> 2);
  }
  return o - out.data();
}

// The server writes every "terminal.output" frame in one shape (the kind,
// then the payload's members in order), so the client finds its Base64
// text by that prefix; the rare other frames are parsed whole.
constexpr std::string_view kOutputPrefix =
    R"({"kind":"terminal.output","payload":{"bytesBase64":")";

// The bytes of a "terminal.output" frame's payload, else of an attached
// frame's scrollback; the frame's kind goes to `kind`.
std::size_t decoded_bytes(std::string_view frame, std::string* kind, std::string* session) {
  thread_local std::vector<std::uint8_t> raw;
  if (frame.starts_with(kOutputPrefix)) {
    *kind = "terminal.output";
    const std::string_view rest = frame.substr(kOutputPrefix.size());
    const std::size_t end = rest.find('"');
    if (end == std::string_view::npos) return 0;
    const std::ptrdiff_t got = base64_decoded(rest.substr(0, end), raw);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
  auto tree = json::parse(frame);
  if (!tree) return 0;
  *kind = tree->find("kind")->as_string();
  const json::Value* p = tree->find("payload");
  std::size_t bytes = 0;
  const auto decode = [&](const json::Value& v) {
    const std::ptrdiff_t got = base64_decoded(v.find("bytesBase64")->as_string(), raw);
    if (got > 0) bytes += static_cast<std::size_t>(got);
  };
  if (*kind == "terminal.output") {
    decode(*p);
  } else if (*kind == "terminal.attached") {
    for (const auto& kept : p->find("scrollback")->as_array()) decode(kept);
    *session = p->find("session")->find("sessionId")->as_string();
  }
  return bytes;
}

struct Run {
  std::size_t bytes = 0;
  // Opened: the attached frame came. Dropped: opened, then the output
  // stopped short.
  bool opened = false;
  bool dropped = false;
  double open_seconds = 0;
  std::string error;
};

// One terminal over one socket: opened (a slow open is waited for up to
// 60 s and counted apart from a drop), started once attached, read to its
// last byte (or until the server cuts the stream, or its output stops for
// 10 s), closed.
Run run_terminal(const World& w, const std::string& cookie, const std::string& file,
                 std::size_t expected) {
  Run run;
  const auto t0 = std::chrono::steady_clock::now();
  Client client(w, cookie);
  if (!client.upgraded()) {
    run.error = "upgrade refused";
    return run;
  }
  client.send(fmt::format(
      R"({{"id":"o","kind":"terminal.open","payload":{{"cwd":"/","rows":24,"cols":80,"command":"/bin/sh","args":["-c","stty -echo; read go; exec cat '{}'"]}}}})",
      file));
  std::string session, kind;
  while (session.empty()) {
    auto frame = client.next(60s);
    if (!frame) {
      run.error = "no terminal.attached";
      return run;
    }
    run.bytes += decoded_bytes(*frame, &kind, &session);
    if (kind == "error") {
      run.error = std::string(*frame);
      return run;
    }
  }
  run.opened = true;
  run.open_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  client.send(fmt::format(R"({{"id":"g","kind":"terminal.input","payload":{{"sessionId":"{}","bytesBase64":"Cg=="}}}})", session));
  while (run.bytes < expected) {
    auto frame = client.next(10s);
    if (!frame) {
      run.dropped = true;
      break;
    }
    run.bytes += decoded_bytes(*frame, &kind, &session);
    // The server cut this stream (it fell behind): told after the last
    // output it was sent, so nothing more comes.
    if (kind == "error") {
      if (frame->find("WS_CLOSED") != std::string_view::npos)
        run.dropped = true;
      else
        run.error = std::string(*frame);
      break;
    }
  }
  client.send(fmt::format(R"({{"id":"c","kind":"terminal.close","payload":{{"sessionId":"{}"}}}})", session));
  while (kind != "terminal.status") {
    auto frame = client.next(10s);
    if (!frame) break;
    (void)decoded_bytes(*frame, &kind, &session);
  }
  return run;
}

void finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_TerminalOutputOverWebSocket(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::string file = payload_file(64u << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Run run = run_terminal(*w, w->cookies.front(), file, 64u << 20);
    if (!run.error.empty() || run.dropped) {
      state.SkipWithError(run.dropped ? "the stream was dropped" : run.error.c_str());
      return;
    }
    bytes += run.bytes;
  }
  finish(state, bytes);
}
BENCHMARK(BM_TerminalOutputOverWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TerminalOutputOverWebSocket64AtOnce(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::string file = payload_file(8u << 20);
  std::size_t bytes = 0;
  std::size_t dropped = 0;
  std::size_t unopened = 0;
  double slowest = 0;
  double slowest_open = 0;
  for (auto _ : state) {
    // The sockets of the run before hold their devices' places until the
    // server has seen them close.
    state.PauseTiming();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (w->server->admission_counts().websockets > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    state.ResumeTiming();
    std::vector<std::thread> threads;
    std::vector<Run> runs(kAtOnce);
    std::vector<double> seconds(kAtOnce);
    for (std::size_t i = 0; i < kAtOnce; ++i) {
      threads.emplace_back([&, i] {
        const auto t0 = std::chrono::steady_clock::now();
        runs[i] = run_terminal(*w, w->cookies[i % w->cookies.size()], file, 8u << 20);
        seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      });
    }
    for (auto& t : threads) t.join();
    for (const Run& r : runs) {
      bytes += r.bytes;
      if (r.opened && r.dropped) ++dropped;
      if (!r.opened) ++unopened;
      slowest_open = std::max(slowest_open, r.open_seconds);
    }
    slowest = std::max(slowest, *std::max_element(seconds.begin(), seconds.end()));
  }
  finish(state, bytes);
  state.counters["slowest_s"] = slowest;
  state.counters["slowest_open_s"] = slowest_open;
  // Apart: a stream that stopped short after its terminal opened, and a
  // terminal that never opened (refused, or no answer for 60 s).
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["unopened"] = static_cast<double>(unopened);
}
BENCHMARK(BM_TerminalOutputOverWebSocket64AtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
