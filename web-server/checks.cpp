#include "web-server/checks.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "web-server/state.hpp"
#include "web-server/text.hpp"

namespace kavo::web_server {

namespace {

bool visible_ascii(std::string_view v, bool tab) {
  return std::all_of(v.begin(), v.end(), [&](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || (tab && b == '\t');
  });
}

std::string expected_host(const std::string& origin) {
  const auto scheme = origin.find("://");
  if (scheme == std::string::npos) return origin;
  std::string_view rest = std::string_view(origin).substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return origin;
  return std::string(authority);
}

std::optional<std::string> forwarded_host(const HeaderMap& headers) {
  if (auto h = forwarded_header_first(headers, "x-forwarded-host")) return h;
  if (const std::string* fwd = headers.get("forwarded"); fwd != nullptr && visible_ascii(*fwd, true)) {
    std::string_view all = *fwd;
    bool found = false;
    std::string value;
    for (std::size_t start = 0; start <= all.size() && !found;) {
      const auto comma = all.find(',', start);
      const std::string_view element = all.substr(start, comma - start);
      for (std::size_t p = 0; p <= element.size() && !found;) {
        const auto semi = element.find(';', p);
        const std::string_view pair = trim_blanks(element.substr(p, semi - p));
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && iequals(trim_blanks(pair.substr(0, eq)), "host")) {
          std::string_view v = trim_blanks(pair.substr(eq + 1));
          while (!v.empty() && v.front() == '"') v.remove_prefix(1);
          while (!v.empty() && v.back() == '"') v.remove_suffix(1);
          found = true;
          value = std::string(v);
        }
        if (semi == std::string_view::npos) break;
        p = semi + 1;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (found && !value.empty()) return value;
  }
  return forwarded_header_first(headers, "host");
}

HttpResponse refused_403(std::string_view message) {
  return error_response(403, "FORBIDDEN", message, std::nullopt);
}

}  // namespace

bool has_forbidden_query_secret(const std::optional<std::string>& query) {
  if (!query) return false;
  std::string_view rest = *query;
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::string_view key = piece.substr(0, piece.find('='));
    if (!key.empty()) {
      for (std::string_view bad : {"code", "token", "secret", "session"})
        if (iequals(key, bad)) return true;
    }
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<std::string> forwarded_header_first(const HeaderMap& headers, std::string_view name) {
  const std::string* v = headers.get(name);
  if (v == nullptr || !visible_ascii(*v, true)) return std::nullopt;
  const std::string_view first = trim_blanks(std::string_view(*v).substr(0, v->find(',')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::optional<HttpResponse> validate_reverse_proxy(const HeaderMap& headers, const IpAddress& peer,
                                                   ServerState& state) {
  const ServerConfig& config = state.config();
  if (!config.allow_remote || !config.public_origin) return std::nullopt;
  const bool trusted =
      config.listen.ip.is_loopback()
          ? peer.is_loopback()
          : std::any_of(config.trusted_proxies.begin(), config.trusted_proxies.end(),
                        [&](const TrustedProxy& p) { return p.contains(peer); });
  if (!trusted) {
    state.log_security({SecurityLogEvent::UntrustedProxyPeer{
        peer, forwarded_header_first(headers, "x-forwarded-for")}});
    const std::string p = peer.to_string();
    return refused_403(fmt::format(
        "Kavo rejected the request because it came from {}, {}. Add --trusted-proxy {} or a "
        "restricted proxy CIDR such as --trusted-proxy {}/32.",
        p,
        config.trusted_proxies.empty() ? "but no authorized proxy is configured"
                                       : "but it is not an authorized proxy",
        p, p));
  }
  auto proto = forwarded_header_first(headers, "x-forwarded-proto");
  if (!proto || !iequals(*proto, "https")) {
    state.log_security({SecurityLogEvent::ForwardedProtoRejected{peer, proto}});
    return refused_403(
        "Kavo rejected the request because the trusted proxy did not report X-Forwarded-Proto: "
        "https. Configure the reverse proxy to send it; for nginx add: proxy_set_header "
        "X-Forwarded-Proto $scheme;");
  }
  const std::string expected = expected_host(*config.public_origin);
  auto host = forwarded_host(headers);
  if (!host || !iequals(trim_blanks(*host), expected))
    state.log_security({SecurityLogEvent::ForwardedHostMismatch{peer, host, expected}});
  return std::nullopt;
}

std::optional<std::string> request_origin(const HeaderMap& headers) {
  const std::string* v = headers.get("origin");
  if (v == nullptr || !visible_ascii(*v, false)) return std::nullopt;
  return *v;
}

bool is_own_origin(std::string_view origin, const ServerConfig& config) {
  if (config.public_origin) return origin == *config.public_origin;
  if (!config.listen.ip.is_loopback()) return false;
  const std::uint16_t port = config.listen.port;
  return origin == fmt::format("http://127.0.0.1:{}", port) ||
         origin == fmt::format("http://localhost:{}", port) ||
         origin == fmt::format("http://[::1]:{}", port);
}

std::expected<std::optional<std::string>, HttpResponse> validate_request_origin(
    const HeaderMap& headers, std::string_view method, const ServerConfig& config) {
  const std::string* origin = headers.get("origin");
  if (origin == nullptr || !visible_ascii(*origin, true)) {
    const bool read = method == "GET" || method == "HEAD";
    const std::string* site = headers.get("sec-fetch-site");
    if (read && origin == nullptr && site != nullptr && *site == "same-origin")
      return std::optional<std::string>();
    return std::unexpected(refused_403("missing Origin header"));
  }
  if (!is_own_origin(*origin, config)) return std::unexpected(refused_403("origin not allowed"));
  return std::optional<std::string>(*origin);
}

}  // namespace kavo::web_server
