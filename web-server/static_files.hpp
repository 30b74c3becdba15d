// The web client's files from the web root: a URL path mapped to a file
// that never lies outside the root (no "..", no hidden names, no percent
// or backslash), the page-route fallback to index.html, and the answer
// with its content type, no-sniff and, for index.html, the content policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web-server/http.hpp"

namespace kavo::web_server {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data: blob:; style-src "
    "'self' 'unsafe-inline'; script-src 'self'; base-uri 'self'; frame-ancestors 'none'";

struct StaticRoute {
  std::string file;
  // A missing file may be answered with index.html.
  bool fallback = false;
  friend bool operator==(const StaticRoute&, const StaticRoute&) = default;
};

// None: the path is refused.
std::optional<StaticRoute> static_route(std::string_view web_root, std::string_view path);
std::string_view content_type_for(std::string_view file);
HttpResponse static_file_response(std::string_view file, std::string bytes, bool head);
// Blocks on the file read: run it on a worker thread.
HttpResponse serve_static(const std::string& web_root, std::string_view method,
                          std::string_view path);

}  // namespace kavo::web_server
