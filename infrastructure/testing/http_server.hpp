// A loopback HTTP/1.1 server for tests of HTTP clients. It answers each
// request with the next scripted reply (a 500 when the script is used up),
// or, built with routes, with the reply of the request's path (a 404 for
// any other path), or with what a responder makes of the request: after an
// optional delay, the status line and headers, then the body in the given
// pieces with a short pause between them (chunk-encoded if asked), and
// closes the connection. Every request is recorded whole.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavo::infrastructure::testing {

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::vector<std::string> body{};
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds pause{10};
  // Sent as the body's length when set: more than the body cuts it short.
  std::optional<std::size_t> content_length{};
  // Each piece goes out as one chunk of a chunked body.
  bool chunked = false;
  // This many bytes of filler after the pieces, without holding them (not
  // with `chunked`).
  std::uint64_t filler_bytes = 0;
};

// The filler byte at `offset` of a body's filler.
inline char filler_byte(std::uint64_t offset) { return static_cast<char>('a' + offset % 23); }

// A file's bytes in `pieces` pieces of about equal size, with its length.
inline HttpReply file_reply(const std::string& bytes, std::size_t pieces = 1) {
  HttpReply r;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  const std::size_t size = (bytes.size() + pieces - 1) / (pieces == 0 ? 1 : pieces);
  for (std::size_t at = 0; at < bytes.size(); at += size) r.body.push_back(bytes.substr(at, size));
  r.content_length = bytes.size();
  return r;
}

inline HttpReply redirect_reply(std::string location) {
  HttpReply r;
  r.status = 302;
  r.reason = "Found";
  r.headers = {{"Location", std::move(location)}};
  r.content_length = 0;
  return r;
}

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline HttpReply sse_reply(std::vector<std::string> pieces) {
  HttpReply r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.body = std::move(pieces);
  return r;
}

// One turn of an Anthropic Messages stream that answers `text` (plain,
// nothing to escape) and ends the turn: a provider standing in for a real
// account.
inline HttpReply anthropic_turn_reply(const std::string& text) {
  const auto event = [](const char* name, const std::string& data) {
    return std::string("event: ") + name + "\ndata: " + data + "\n\n";
  };
  return sse_reply(
      {event("message_start",
             R"({"type":"message_start","message":{"id":"msg_1","type":"message",)"
             R"("role":"assistant","model":"claude-sonnet-4-5","content":[],)"
             R"("stop_reason":null,"stop_sequence":null,)"
             R"("usage":{"input_tokens":1,"output_tokens":1}}})"),
       event("content_block_start",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
       event("content_block_delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                 text + R"("}})"),
       event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
       event("message_delta",
             R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},)"
             R"("usage":{"output_tokens":1}})"),
       event("message_stop", R"({"type":"message_stop"})")});
}

inline HttpReply json_reply(std::string body, int status = 200, std::string reason = "OK") {
  HttpReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = {std::move(body)};
  return r;
}

// Picks the server that answers by path.
struct ByPath {};
inline constexpr ByPath kByPath{};

// Picks the server that makes each reply from the request it answers.
struct ByRequest {};
inline constexpr ByRequest kByRequest{};
using Responder = std::function<HttpReply(const RecordedRequest&)>;

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::vector<HttpReply> replies) : replies_(std::move(replies)) {
    start();
  }
  // Answers by the request's path ("/a/b?x" looks up "/a/b?x" whole).
  LoopbackHttpServer(ByPath, std::map<std::string, HttpReply> routes)
      : routes_(std::move(routes)), routed_(true) {
    start();
  }
  LoopbackHttpServer(ByRequest, Responder respond) : respond_(std::move(respond)) { start(); }
  ~LoopbackHttpServer() {
    (void)!::write(wake_write_, "x", 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Changes the reply of one path for the requests to come.
  void set_route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }

 private:
  void start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
      wake_read_ = wake[0];
      wake_write_ = wake[1];
    }
    thread_ = std::thread([this] { serve(); });
  }

  // False when the server is stopping.
  bool wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    while (true) {
      const int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      return ready >= 0 && fds[1].revents == 0;
    }
  }
  enum class Waited { Elapsed, ClientGone, Stopping };
  // Waits `d`, noticing a client that hangs up meanwhile.
  Waited pause(int client, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Waited::Elapsed;
      pollfd fds[2] = {{wake_read_, POLLIN, 0}, {client, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (fds[0].revents != 0) return Waited::Stopping;
      if (fds[1].revents != 0) {
        char byte;
        if (::recv(client, &byte, 1, MSG_DONTWAIT) <= 0) return Waited::ClientGone;
      }
      if (ready == 0) return Waited::Elapsed;
    }
  }

  void serve() {
    for (std::size_t n = 0;; ++n) {
      if (!wait_readable(listen_fd_, -1)) return;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const bool go_on = answer(client, n);
      ::close(client);
      if (!go_on) return;
    }
  }

  bool answer(int client, std::size_t n) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buffer[65536];
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(client, -1)) return false;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return true;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    std::size_t length = 0;
    std::size_t at = data.find("\r\n");
    const std::string first = data.substr(0, at);
    request.method = first.substr(0, first.find(' '));
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    while (at < head_end) {
      const std::size_t next = data.find("\r\n", at + 2);
      const std::string line = data.substr(at + 2, next - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
        std::string lower = line.substr(0, colon);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-length") length = std::stoul(value);
      }
      at = next;
    }
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      if (!wait_readable(client, -1)) return false;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    HttpReply reply;
    {
      std::lock_guard lock(mutex_);
      if (respond_) {
        reply = respond_(request);
      } else if (routed_) {
        auto it = routes_.find(request.target);
        reply = it != routes_.end() ? it->second : HttpReply{404, "Not Found"};
      } else {
        reply = n < replies_.size() ? replies_[n] : HttpReply{500, "Internal Server Error"};
      }
      requests_.push_back(std::move(request));
    }
    if (const Waited w = pause(client, reply.delay); w != Waited::Elapsed)
      return w == Waited::ClientGone;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (reply.content_length)
      head += "Content-Length: " + std::to_string(*reply.content_length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!put(client, head)) return true;
    for (std::size_t i = 0; i < reply.body.size(); ++i) {
      const std::string& piece = reply.body[i];
      if (const Waited w = pause(client, i == 0 ? std::chrono::milliseconds(0) : reply.pause);
          w != Waited::Elapsed)
        return w == Waited::ClientGone;
      if (reply.chunked && piece.empty()) continue;
      const std::string framed =
          reply.chunked ? fmt_hex(piece.size()) + "\r\n" + piece + "\r\n" : piece;
      if (!put(client, framed)) return true;
    }
    // The filler repeats every 23 bytes: each piece is a slice of one
    // pattern, so the server outruns any client it is measured with.
    constexpr std::uint64_t kPiece = 1 << 16;
    std::string pattern(reply.filler_bytes == 0 ? 0 : kPiece + 23, '\0');
    for (std::size_t k = 0; k < pattern.size(); ++k) pattern[k] = filler_byte(k);
    for (std::uint64_t sent = 0; sent < reply.filler_bytes;) {
      const std::uint64_t n = std::min<std::uint64_t>(reply.filler_bytes - sent, kPiece);
      if (!put(client, std::string_view(pattern).substr(sent % 23, n))) return true;
      sent += n;
    }
    if (reply.chunked) put(client, "0\r\n\r\n");
    return true;
  }

  static std::string fmt_hex(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), kDigits[n % 16]);
      n /= 16;
    } while (n != 0);
    return out;
  }

  static bool put(int client, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  std::vector<HttpReply> replies_;
  Responder respond_;
  std::map<std::string, HttpReply> routes_;
  bool routed_ = false;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace kavo::infrastructure::testing
