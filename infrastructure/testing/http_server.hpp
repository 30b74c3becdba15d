// A loopback HTTP/1.1 server for tests of HTTP clients. It answers each
// request with the next scripted reply (a 500 when the script is used up):
// after an optional delay, the status line and headers, then the body in
// the given pieces with a short pause between them, and closes
// the connection. Every request is recorded whole.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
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
};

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

inline HttpReply json_reply(std::string body, int status = 200, std::string reason = "OK") {
  HttpReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = {std::move(body)};
  return r;
}

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::vector<HttpReply> replies) : replies_(std::move(replies)) {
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

 private:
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
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    HttpReply reply = n < replies_.size() ? replies_[n] : HttpReply{500, "Internal Server Error"};
    if (const Waited w = pause(client, reply.delay); w != Waited::Elapsed)
      return w == Waited::ClientGone;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!put(client, head)) return true;
    for (std::size_t i = 0; i < reply.body.size(); ++i) {
      const std::string& piece = reply.body[i];
      if (const Waited w = pause(client, i == 0 ? std::chrono::milliseconds(0) : reply.pause);
          w != Waited::Elapsed)
        return w == Waited::ClientGone;
      if (!put(client, piece)) return true;
    }
    return true;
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
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace kavo::infrastructure::testing
