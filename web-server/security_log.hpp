// Security events of the remote-access server, one line each on standard
// error ("kavo --serve security: ..."). They never carry a token, a cookie
// value or a typed code.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "web-server/address.hpp"

namespace kavo::web_server {

struct SecurityLogEvent {
  struct PairingSucceeded {
    std::optional<std::string> origin;
  };
  struct PairingFailed {
    std::string reason;
    std::optional<std::string> origin;
  };
  struct OriginRejected {
    std::string route;
    std::optional<std::string> origin;
  };
  struct UntrustedProxyPeer {
    IpAddress peer;
    std::optional<std::string> forwarded_for;
  };
  struct ForwardedProtoRejected {
    IpAddress peer;
    std::optional<std::string> proto;
  };
  struct ForwardedHostMismatch {
    IpAddress peer;
    std::optional<std::string> host;
    std::string expected;
  };
  struct WebSocketUpgradeRejected {
    std::string reason;
    std::optional<std::string> origin;
  };
  struct SessionRevoked {
    std::optional<std::string> origin;
  };
  // A connection refused or ended for the server's own limits: its budget,
  // a deadline, an idle or overflowing WebSocket.
  struct ConnectionRefused {
    std::string reason;
    IpAddress peer;
  };
  // Events of one kind and reason that the rate limit left out.
  struct Suppressed {
    std::size_t count = 0;
    std::string like;
  };
  std::variant<PairingSucceeded, PairingFailed, OriginRejected, UntrustedProxyPeer,
               ForwardedProtoRejected, ForwardedHostMismatch, WebSocketUpgradeRejected,
               SessionRevoked, ConnectionRefused, Suppressed>
      kind;

  // The line's text, without prefix or line feed.
  std::string text() const;
};

class SecurityLogger {
 public:
  virtual ~SecurityLogger() = default;
  virtual void log(SecurityLogEvent event) = 0;
};

// Writes each line whole with one write.
class StderrSecurityLogger final : public SecurityLogger {
 public:
  void log(SecurityLogEvent event) override;
};

// Passes at most `burst` events of one kind and reason per window on to
// `inner`; the first event of a later window brings a line that counts what
// was left out, so that an attack cannot flood the log.
class RateLimitedSecurityLogger final : public SecurityLogger {
 public:
  RateLimitedSecurityLogger(std::shared_ptr<SecurityLogger> inner, std::chrono::milliseconds window,
                            std::size_t burst);
  void log(SecurityLogEvent event) override;

 private:
  struct Count {
    std::chrono::steady_clock::time_point window_start;
    std::size_t passed = 0;
    std::size_t dropped = 0;
  };
  std::shared_ptr<SecurityLogger> inner_;
  std::chrono::milliseconds window_;
  std::size_t burst_;
  std::mutex mutex_;
  std::map<std::string, Count> counts_;
};

// One line whole on standard error: "kavo --serve: " and the text.
void print_error_line(const std::string& text);

}  // namespace kavo::web_server
