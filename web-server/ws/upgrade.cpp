#include "web-server/ws/upgrade.hpp"

#include <fmt/core.h>

#include "web-server/checks.hpp"
#include "web-server/security_log.hpp"
#include "web-server/session.hpp"
#include "web-server/state.hpp"
#include "web-server/ws_codec.hpp"

namespace kavo::web_server {

namespace {

bool visible_key(std::string_view key) {
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::variant<ValidatedUpgrade, HttpResponse> validate_ws_upgrade(const HeaderMap& headers,
                                                                 const IpAddress& peer,
                                                                 ServerState& state) {
  if (auto refused = validate_reverse_proxy(headers, peer, state)) return std::move(*refused);
  // The upgrade needs the server's own Origin, as every method but a plain
  // GET does.
  auto allowed = validate_request_origin(headers, "UPGRADE", state.config());
  if (!allowed) {
    state.log_security({SecurityLogEvent::OriginRejected{"/api/ws", request_origin(headers)}});
    return std::move(allowed.error());
  }
  const std::optional<std::string>& origin = *allowed;
  const auto refuse = [&](std::uint16_t status, std::string_view code, std::string_view message,
                          std::string reason) {
    state.log_security({SecurityLogEvent::WebSocketUpgradeRejected{std::move(reason), origin}});
    return error_response(status, code, message, origin);
  };
  auto token = session_cookie(headers);
  if (!token) return refuse(401, "UNAUTHORIZED", "missing session cookie", "missing_session");
  auto device = state.authenticate_session(*token);
  if (!device) return refuse(401, "UNAUTHORIZED", "invalid session cookie", "invalid_session");
  state.touch_session(device->device_id);
  if (!header_contains_token(headers, "upgrade", "websocket") ||
      !header_contains_token(headers, "connection", "upgrade"))
    return refuse(400, "INVALID", "missing websocket upgrade headers", "invalid_upgrade");
  const std::string* key = headers.get("sec-websocket-key");
  if (key == nullptr || !visible_key(*key))
    return refuse(400, "INVALID", "missing Sec-WebSocket-Key", "missing_key");
  return ValidatedUpgrade{websocket_accept(*key), std::move(*device), origin};
}

std::string ws_upgrade_answer(std::string_view accept) {
  return fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: "
      "Upgrade\r\nsec-websocket-accept: {}\r\n\r\n",
      accept);
}

}  // namespace kavo::web_server
