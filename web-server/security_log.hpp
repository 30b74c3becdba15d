// Security events of the remote-access server, one line each on standard
// error ("kavo --serve security: ..."). They never carry a token, a cookie
// value or a typed code.
#pragma once

#include <memory>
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
  std::variant<PairingSucceeded, PairingFailed, OriginRejected, UntrustedProxyPeer,
               ForwardedProtoRejected, ForwardedHostMismatch, WebSocketUpgradeRejected,
               SessionRevoked>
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

// One line whole on standard error: "kavo --serve: " and the text.
void print_error_line(const std::string& text);

}  // namespace kavo::web_server
