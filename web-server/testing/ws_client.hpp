// A raw-socket WebSocket client for the server's tests: it upgrades with
// the headers it is given, sends client frames whole, broken or slowly,
// and reads the server's text frames back one by one; and the helpers that
// pair a device and type into or read from a terminal over it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/base64.hpp"
#include "json/json.hpp"
#include "web-server/session.hpp"
#include "web-server/testing/harness.hpp"
#include "web-server/ws_codec.hpp"

namespace kavo::web_server::testing {

inline constexpr std::string_view kWsKey = "dGhlIHNhbXBsZSBub25jZQ==";

inline std::string upgrade_request(const std::vector<std::string>& headers) {
  std::string out = "GET /api/ws HTTP/1.1\r\nHost: x\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "\r\n";
}

inline void send_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A masked client frame (key 1 2 3 4), final unless `fin` is false.
inline std::string client_frame(WsOpcode opcode, std::string_view payload, bool masked = true,
                                bool fin = true, int opcode_bits = -1) {
  std::string out;
  const int op = opcode_bits >= 0 ? opcode_bits : static_cast<int>(opcode);
  out += static_cast<char>((fin ? 0x80 : 0) | op);
  const std::uint8_t mask = masked ? 0x80 : 0;
  const std::size_t n = payload.size();
  if (n <= 125) {
    out += static_cast<char>(mask | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(mask | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  const char key[4] = {1, 2, 3, 4};
  if (masked) out.append(key, 4);
  for (std::size_t i = 0; i < n; ++i)
    out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

inline std::string text(std::string_view json) { return client_frame(WsOpcode::Text, json); }

inline std::string base64(std::string_view s) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

inline std::string unbase64(std::string_view s) {
  auto bytes = base64_decode(s);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad>";
}

// One upgraded socket and the server frames it reads.
class WsClient {
 public:
  WsClient(std::uint16_t port, const std::vector<std::string>& headers) {
    using namespace std::chrono_literals;
    fd_ = connect_to(port);
    send_all(fd_, upgrade_request(headers));
    for (;;) {
      const auto at = buffer_.find("\r\n\r\n");
      if (at != std::string::npos) {
        head_ = buffer_.substr(0, at + 4);
        buffer_.erase(0, at + 4);
        return;
      }
      if (!fill(10s)) {
        head_ = std::exchange(buffer_, {});
        return;
      }
    }
  }
  ~WsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  const std::string& head() const { return head_; }
  void send(std::string_view bytes) { send_all(fd_, bytes); }
  int fd() const { return fd_; }

  // The next frame's text (the server only sends text frames); none when
  // the server closed or `wait` passed.
  std::optional<std::string> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto frame = take()) return frame;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }

  // The next frame of `kind` (others skipped), as a tree.
  std::optional<json::Value> next_of(std::string_view kind,
                                     std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      auto tree = json::parse(*frame);
      if (tree && tree->find("kind")->as_string() == kind) return std::move(*tree);
    }
    return std::nullopt;
  }

  // Reads (and drops) until the server closes; false when `wait` passed.
  bool closed_within(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      if (::read(fd_, buf, sizeof buf) <= 0) return true;
    }
  }

  bool closed() const { return closed_; }
  // The server's Close frame, when one came: its code and reason.
  const std::optional<std::pair<std::uint16_t, std::string>>& close_frame() const { return close_; }
  // A browser answers the server's pings; a client that does not can be
  // made by turning this off.
  void answer_pings(bool on) { answer_pings_ = on; }
  std::size_t pings() const { return pings_; }

 private:
  bool fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // The next text frame; control frames are answered or kept on the way.
  std::optional<std::string> take() {
    for (;;) {
      auto frame = take_any();
      if (!frame) return std::nullopt;
      if (frame->first == 0x81) return std::move(frame->second);
      if (frame->first == 0x89) {
        ++pings_;
        if (answer_pings_) send_all(fd_, client_frame(WsOpcode::Pong, frame->second));
        continue;
      }
      EXPECT_EQ(frame->first, 0x88) << "the server sends text, ping and close frames only";
      const std::string& p = frame->second;
      if (p.size() >= 2)
        close_.emplace(static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) |
                                                  static_cast<std::uint8_t>(p[1])),
                       p.substr(2));
    }
  }
  std::optional<std::pair<std::uint8_t, std::string>> take_any() {
    if (buffer_.size() < 2) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[i]); };
    std::size_t header = 2;
    std::uint64_t size = b(1) & 0x7F;
    EXPECT_EQ(b(1) & 0x80, 0) << "a server frame is never masked";
    if (size == 126) {
      if (buffer_.size() < 4) return std::nullopt;
      size = (std::uint64_t{b(2)} << 8) | b(3);
      header = 4;
    } else if (size == 127) {
      if (buffer_.size() < 10) return std::nullopt;
      size = 0;
      for (std::size_t i = 2; i < 10; ++i) size = (size << 8) | b(i);
      header = 10;
    }
    if (buffer_.size() < header + size) return std::nullopt;
    std::pair<std::uint8_t, std::string> out{b(0), buffer_.substr(header, size)};
    buffer_.erase(0, header + size);
    return out;
  }

  int fd_ = -1;
  bool answer_pings_ = true;
  std::size_t pings_ = 0;
  std::optional<std::pair<std::uint16_t, std::string>> close_;
  std::string head_;
  std::string buffer_;
  bool closed_ = false;
};

// Pairs a device with a fresh code and answers its "Cookie: ..." header.
inline std::string pair_device(Harness& h, const std::string& name = "phone") {
  const std::string code = h.server->state()->generate_pairing_code().code;
  const std::string body = "{\"code\":\"" + code + "\",\"name\":\"" + name + "\"}";
  const std::string a =
      exchange(h.port, {"POST /api/pair HTTP/1.1\r\nHost: x\r\nOrigin: " + h.origin() +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body})
          .bytes;
  const std::string set = header_of(a, "set-cookie");
  return "Cookie: " + set.substr(0, set.find(';'));
}

// The headers of an upgrade that passes every check.
inline std::vector<std::string> ws_headers(const Harness& h, const std::string& cookie) {
  return {"Origin: " + h.origin(), cookie, "Upgrade: websocket", "Connection: Upgrade",
          "Sec-WebSocket-Key: " + std::string(kWsKey), "Sec-WebSocket-Version: 13"};
}

// The decoded output of `terminal.output` frames of the session, until
// `marker` shows or the wait passes; checks that `seq` runs on from
// `*seq` without a gap.
inline std::string read_output(WsClient& ws, const std::string& session, std::uint64_t* seq,
                               std::string_view marker,
                               std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (out.find(marker) == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto frame = ws.next_of("terminal.output", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   until - std::chrono::steady_clock::now()));
    if (!frame) break;
    const json::Value& p = *frame->find("payload");
    if (p.find("sessionId")->as_string() != session) continue;
    EXPECT_EQ(p.find("seq")->as_unsigned(), *seq);
    *seq = p.find("seq")->as_unsigned() + 1;
    out += unbase64(p.find("bytesBase64")->as_string());
  }
  return out;
}

// A "terminal.input" frame (or `kind`) typing `typed` as Base64 under
// `member`.
inline std::string input(std::string_view id, const std::string& session, std::string_view typed,
                         std::string_view member = "bytesBase64",
                         std::string_view kind = "terminal.input") {
  return text(fmt::format(R"({{"id":"{}","kind":"{}","payload":{{"sessionId":"{}","{}":"{}"}}}})",
                          id, kind, session, member, base64(typed)));
}

}  // namespace kavo::web_server::testing
