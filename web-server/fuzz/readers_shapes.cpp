// Every input as a request head, as each header value the checks read, as
// a WebSocket frame and as a client frame's JSON. Beyond not crashing: the
// resumed search for a head's end finds what a whole search finds, a
// decoded token is the bytes it encodes, a static path maps to a file under
// the root with no hidden or parent part, a decoded frame holds what its
// header declares within the limit, and the error frame answering a client
// frame is JSON.
#include "base/base64.hpp"
#include "json/fuzz/engine.hpp"
#include "web-server/checks.hpp"
#include "web-server/http.hpp"
#include "web-server/session.hpp"
#include "web-server/static_files.hpp"
#include "web-server/ws_codec.hpp"
#include "web-server/ws_frames.hpp"
#include "json/json.hpp"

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
    if (base64_encode(*bytes, Base64Alphabet::UrlSafe, Base64Padding::None) != text)
      fuzz::broken("decode_session_token", "decoded bytes encode to other text", std::string(text));
  }
  if (auto route = static_route("/root", text)) {
    const std::string& file = route->file;
    if (!file.starts_with("/root") || file.find("/.") != std::string::npos ||
        file.find('%') != std::string::npos || file.find('\\') != std::string::npos)
      fuzz::broken("static_route", "a path outside the root or hidden", file);
  }

  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size());
  if (auto frame = decode_client_ws_frame(raw)) {
    const auto declared = decoded_payload_len(raw);
    if (!declared || *declared != frame->payload.size() || *declared > kMaxClientPayload)
      fuzz::broken("decode_client_ws_frame", "a payload other than its header declares", "");
  }
  if (auto client = parse_client_frame(text)) {
    const std::string answer =
        ServerFrame::error(client->id, payload_session_id(client->payload), "UNKNOWN_FRAME",
                           "unknown websocket frame kind: " + client->kind)
            .to_json();
    if (!json::parse(answer)) fuzz::broken("ServerFrame", "an error frame that is no JSON", answer);
  }
}

const char* const kSeeds[] = {
    "GET /api/devices?x=1 HTTP/1.1\r\nOrigin: http://127.0.0.1:17373\r\nCookie: a=1; "
    "kavo_session=AAAA\r\nContent-Length: 3\r\n\r\nabc",
    "/assets/../a%2e.js",
    "QUJD",
    "for=1.2.3.4;host=\"h:1\", proto=https",
    "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58",
    "\x89\xfe\x00\x7e\x01\x02\x03\x04",
    R"({"id":"1","kind":"terminal.input","payload":{"sessionId":"x","bytesBase64":"aGk="}})",
};
const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::web_server
