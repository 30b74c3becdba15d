// The checks every request passes before its route: no secrets in the
// query, a reverse proxy only from trusted peers reporting https, and the
// cross-origin rule for API requests.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "web-server/address.hpp"
#include "web-server/http.hpp"

namespace kavo::web_server {

class ServerState;
struct ServerConfig;

// A query key code, token, secret or session (ASCII case ignored).
bool has_forbidden_query_secret(const std::optional<std::string>& query);
std::optional<std::string> forwarded_header_first(const HeaderMap& headers, std::string_view name);
// None: the request passes (a host mismatch is only logged).
std::optional<HttpResponse> validate_reverse_proxy(const HeaderMap& headers, const IpAddress& peer,
                                                   ServerState& state);
// The Origin text when present and visible ASCII.
std::optional<std::string> request_origin(const HeaderMap& headers);

// The origins the server calls its own: the public origin, else the three
// loopback forms of the bound port (none on another address).
bool is_own_origin(std::string_view origin, const ServerConfig& config);

// The allowed origin, none for a same-origin GET or HEAD without one, or
// the 403 refusal. Any method but GET and HEAD (and the WebSocket upgrade)
// needs the server's own Origin; a GET or HEAD passes with it, or without
// one under Sec-Fetch-Site: same-origin.
std::expected<std::optional<std::string>, HttpResponse> validate_request_origin(
    const HeaderMap& headers, std::string_view method, const ServerConfig& config);

}  // namespace kavo::web_server
