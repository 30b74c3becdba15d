#include "web-server/security_log.hpp"

#include <fmt/core.h>
#include <unistd.h>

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
      },
      kind);
}

void StderrSecurityLogger::log(SecurityLogEvent event) {
  write_whole(fmt::format("kavo --serve security: {}\n", event.text()));
}

void print_error_line(const std::string& text) { write_whole(fmt::format("kavo --serve: {}\n", text)); }

}  // namespace kavo::web_server
