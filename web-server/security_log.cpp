#include "web-server/security_log.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <utility>

#include "base/overloaded.hpp"

namespace kavo::web_server {

namespace {

std::string_view shown(const std::optional<std::string>& v) {
  return v ? std::string_view(*v) : std::string_view("<missing>");
}

void write_whole(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string SecurityLogEvent::text() const {
  using E = SecurityLogEvent;
  return std::visit(
      Overloaded{
          [](const E::PairingSucceeded& e) {
            return fmt::format("pairing succeeded origin={}", shown(e.origin));
          },
          [](const E::PairingFailed& e) {
            return fmt::format("pairing failed reason={} origin={}", e.reason, shown(e.origin));
          },
          [](const E::OriginRejected& e) {
            return fmt::format("origin rejected route={} origin={}", e.route, shown(e.origin));
          },
          [](const E::UntrustedProxyPeer& e) {
            return fmt::format("untrustedProxyPeer peer={} forwardedFor={}", e.peer.to_string(),
                               shown(e.forwarded_for));
          },
          [](const E::ForwardedProtoRejected& e) {
            return fmt::format("forwardedProtoRejected peer={} proto={}", e.peer.to_string(),
                               shown(e.proto));
          },
          [](const E::ForwardedHostMismatch& e) {
            return fmt::format("forwardedHostMismatch peer={} host={} expected={}",
                               e.peer.to_string(), shown(e.host), e.expected);
          },
          [](const E::WebSocketUpgradeRejected& e) {
            return fmt::format("websocket upgrade rejected reason={} origin={}", e.reason,
                               shown(e.origin));
          },
          [](const E::SessionRevoked& e) {
            return fmt::format("session revoked origin={}", shown(e.origin));
          },
          [](const E::ConnectionRefused& e) {
            return fmt::format("connection refused reason={} peer={}", e.reason, e.peer.to_string());
          },
          [](const E::Suppressed& e) {
            return fmt::format("suppressed count={} like={}", e.count, e.like);
          },
      },
      kind);
}

void StderrSecurityLogger::log(SecurityLogEvent event) {
  write_whole(fmt::format("kavo --serve security: {}\n", event.text()));
}

namespace {

// What the limit counts apart: the kind, and the reason where it has one.
std::string limit_key(const SecurityLogEvent& e) {
  std::string key = std::to_string(e.kind.index());
  std::visit(
      [&](const auto& k) {
        if constexpr (requires { k.reason; }) key += ":" + k.reason;
      },
      e.kind);
  return key;
}

}  // namespace

RateLimitedSecurityLogger::RateLimitedSecurityLogger(std::shared_ptr<SecurityLogger> inner,
                                                     std::chrono::milliseconds window,
                                                     std::size_t burst)
    : inner_(std::move(inner)), window_(window), burst_(burst) {}

void RateLimitedSecurityLogger::log(SecurityLogEvent event) {
  const auto now = std::chrono::steady_clock::now();
  std::size_t left_out = 0;
  {
    std::lock_guard lock(mutex_);
    // Bounded whatever the attacker varies: kinds and reasons are the
    // server's own words.
    Count& c = counts_[limit_key(event)];
    if (now - c.window_start >= window_) {
      left_out = std::exchange(c.dropped, 0);
      c.window_start = now;
      c.passed = 0;
    }
    if (c.passed >= burst_) {
      ++c.dropped;
      return;
    }
    ++c.passed;
  }
  if (left_out > 0) {
    // The line's words up to the first value: "connection refused reason=x".
    std::string like = event.text();
    like = like.substr(0, like.find(' ', like.find('=')));
    inner_->log({SecurityLogEvent::Suppressed{left_out, std::move(like)}});
  }
  inner_->log(std::move(event));
}

void print_error_line(const std::string& text) { write_whole(fmt::format("kavo --serve: {}\n", text)); }

}  // namespace kavo::web_server
