// Every input as a request head and as each header value the checks read.
// Beyond not crashing: the resumed search for a head's end finds what a
// whole search finds, a decoded token is the bytes it encodes, and a
// static path maps to a file under the root with no hidden or parent part.
#include "json/fuzz/engine.hpp"
#include "web-server/checks.hpp"
#include "web-server/http.hpp"
#include "web-server/session.hpp"
#include "web-server/static_files.hpp"

namespace kavo::web_server {
namespace {

void shapes(const fuzz::Input& in) {
  const std::string_view text = in.text();
  const auto whole = find_header_end(text);
  std::size_t scanned = 0;
  std::optional<std::size_t> resumed;
  for (std::size_t n = 0; !resumed && n <= text.size(); n += 7)
    resumed = find_header_end(text.substr(0, n), &scanned);
  if (!resumed) resumed = find_header_end(text, &scanned);
  if (resumed != whole) fuzz::broken("find_header_end", "a resumed search found another end", "");

  if (auto head = parse_http_request_head(text)) {
    (void)has_forbidden_query_secret(head->query);
    (void)session_cookie(head->headers);
    (void)forwarded_header_first(head->headers, "x-forwarded-for");
    (void)request_origin(head->headers);
    if (head->headers.size() > HeaderMap::kMaxNames)
      fuzz::broken("parse_http_request_head", "more header names than the map holds", "");
  }

  HeaderMap h;
  if (h.set("cookie", std::string(text)) && h.set("x-forwarded-host", std::string(text))) {
    (void)session_cookie(h);
    (void)forwarded_header_first(h, "x-forwarded-host");
  }
  (void)base64_decode(text);
  if (auto bytes = decode_session_token(text)) {
    if (base64url_encode(bytes->data(), bytes->size()) != text)
      fuzz::broken("decode_session_token", "decoded bytes encode to other text", std::string(text));
  }
  if (auto route = static_route("/root", text)) {
    const std::string& file = route->file;
    if (!file.starts_with("/root") || file.find("/.") != std::string::npos ||
        file.find('%') != std::string::npos || file.find('\\') != std::string::npos)
      fuzz::broken("static_route", "a path outside the root or hidden", file);
  }
}

const char* const kSeeds[] = {
    "GET /api/devices?x=1 HTTP/1.1\r\nOrigin: http://127.0.0.1:17373\r\nCookie: a=1; "
    "kavo_session=AAAA\r\nContent-Length: 3\r\n\r\nabc",
    "/assets/../a%2e.js",
    "QUJD",
    "for=1.2.3.4;host=\"h:1\", proto=https",
};
const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::web_server
