#include "web-server/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

#include "base/http_status.hpp"
#include "base/lossy_utf8.hpp"
#include "base/utf8.hpp"
#include "domain/validation.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "web-server/text.hpp"

namespace kavo::web_server {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Unreserved, sub-delims, ":", "@", "%" and the separators a path or a
// query may hold.
bool is_uri_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@%/?").find(c) != std::string_view::npos;
}

// Unicode White_Space at `i`: its length in bytes, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto c = decode_utf8(s, i);
  return domain::validation::is_white_space(c.value) ? c.length : 0;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  while (i < line.size()) {
    const std::size_t n = white_space_at(line, i);
    if (n > 0) {
      if (i > start) out.push_back(line.substr(start, i - start));
      i += n;
      start = i;
    } else {
      i += decode_utf8(line, i).length;
    }
  }
  if (line.size() > start) out.push_back(line.substr(start));
  return out;
}

bool parse_target(std::string_view t, HttpRequestHead& head) {
  if (t.empty() || t.size() > 65534) return false;
  head.target = std::string(t);
  if (t == "*") return true;
  std::string_view rest = t;
  if (!t.starts_with('/')) {
    const auto scheme_end = t.find("://");
    if (scheme_end != std::string_view::npos) {
      const std::string_view scheme = t.substr(0, scheme_end);
      if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
          !std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
          }))
        return false;
      std::string_view after = t.substr(scheme_end + 3);
      const auto path_at = after.find_first_of("/?#");
      const std::string_view authority = after.substr(0, path_at);
      if (authority.empty() ||
          !std::all_of(authority.begin(), authority.end(),
                       [](char c) { return is_uri_char(c) || c == '[' || c == ']'; }))
        return false;
      rest = path_at == std::string_view::npos ? std::string_view() : after.substr(path_at);
    } else {
      // Authority form: host and port, no path.
      if (!std::all_of(t.begin(), t.end(),
                       [](char c) { return (is_uri_char(c) && c != '/' && c != '?') || c == '[' || c == ']'; }))
        return false;
      return true;
    }
  }
  const auto hash = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, hash);
  if (hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!std::all_of(fragment.begin(), fragment.end(), is_uri_char)) return false;
  }
  if (!std::all_of(before_fragment.begin(), before_fragment.end(), is_uri_char)) return false;
  const auto q = before_fragment.find('?');
  head.path = std::string(before_fragment.substr(0, q));
  if (q != std::string_view::npos) head.query = std::string(before_fragment.substr(q + 1));
  return true;
}

bool valid_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

bool HeaderMap::set(std::string_view name, std::string value) {
  std::string key = lower(name);
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return true;
    }
  }
  if (entries_.size() >= kMaxNames) return false;
  // Room at once for what an answer carries (its type, the four CORS
  // headers, a cookie), so that filling it moves nothing.
  if (entries_.empty()) entries_.reserve(kFirstRoom);
  entries_.emplace_back(std::move(key), std::move(value));
  return true;
}

const std::string* HeaderMap::get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (iequals(k, name)) return &v;
  return nullptr;
}

void HeaderMap::erase(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return iequals(e.first, name); });
}

std::optional<std::size_t> find_header_end(std::string_view bytes, std::size_t* scanned) {
  // A match may straddle the last search's end by up to three bytes.
  const std::size_t from = scanned != nullptr && *scanned > 3 ? *scanned - 3 : 0;
  const auto at = bytes.find("\r\n\r\n", from);
  if (at == std::string_view::npos) {
    if (scanned != nullptr) *scanned = bytes.size();
    return std::nullopt;
  }
  return at;
}

std::expected<HttpRequestHead, std::string> parse_http_request_head(std::string_view text) {
  if (!valid_utf8(text)) return std::unexpected("request head is not UTF-8");
  HttpRequestHead head;
  std::size_t line_end = text.find("\r\n");
  const std::string_view request_line = text.substr(0, line_end);
  const auto w = words(request_line);
  if (w.empty()) return std::unexpected("missing method");
  if (!is_token(w[0])) return std::unexpected("invalid method");
  head.method = std::string(w[0]);
  if (w.size() < 2) return std::unexpected("missing uri");
  if (!parse_target(w[1], head)) return std::unexpected("invalid uri");
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = text.find("\r\n", start);
    const std::string_view line = text.substr(start, line_end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : line_end - start);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected("invalid header line");
    const std::string_view name = domain::validation::trim_white_space(line.substr(0, colon));
    const std::string_view value = domain::validation::trim_white_space(line.substr(colon + 1));
    if (!is_token(name) || name.size() > 65535) return std::unexpected("invalid header name");
    if (!valid_value(value)) return std::unexpected("invalid header value");
    if (iequals(name, "content-length")) {
      auto n = parse_content_length(value);
      if (!n) return std::unexpected("invalid content-length");
      head.content_length = *n;
    }
    if (!head.headers.set(name, std::string(value)))
      return std::unexpected(fmt::format("more than {} header names", HeaderMap::kMaxNames));
  }
  return head;
}

std::string_view reason_phrase(std::uint16_t status) {
  return http_reason_phrase(status).value_or("Unknown");
}

std::string serialize_response(const HttpResponse& r) {
  // Sized once: the fixed lines, the headers, the numbers' digits, the body.
  const std::string_view reason = reason_phrase(r.status);
  std::size_t size = 112 + reason.size() + r.content_type.size() + r.body.size();
  for (const auto& [k, v] : r.headers.entries()) size += k.size() + v.size() + 4;
  std::string out;
  out.reserve(size);
  fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", r.status, reason);
  if (!r.content_type.empty()) {
    out += "content-type: ";
    out += r.content_type;
    out += "\r\n";
  }
  for (const auto& [k, v] : r.headers.entries()) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  fmt::format_to(std::back_inserter(out), "content-length: {}\r\nconnection: close\r\n\r\n",
                 r.body.size());
  out += r.body;
  return out;
}

void add_cors_headers(HttpResponse& r, const std::optional<std::string>& origin) {
  if (!origin) return;
  const bool control = std::any_of(origin->begin(), origin->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (control) return;
  r.headers.set("access-control-allow-origin", *origin);
  r.headers.set("access-control-allow-credentials", "true");
  r.headers.set("access-control-allow-headers", "content-type");
  r.headers.set("access-control-allow-methods", "POST, OPTIONS");
}

HttpResponse cors_response(std::uint16_t status, const std::optional<std::string>& origin) {
  HttpResponse r;
  r.status = status;
  add_cors_headers(r, origin);
  return r;
}

HttpResponse json_response(std::uint16_t status, json::Value value,
                           const std::optional<std::string>& origin) {
  HttpResponse r;
  r.status = status;
  r.body = json::write_sorted(value);
  r.content_type = "application/json";
  add_cors_headers(r, origin);
  return r;
}

HttpResponse error_response(std::uint16_t status, std::string_view code, std::string_view message,
                            const std::optional<std::string>& origin) {
  return error_dto_response(status, backend::dto::ErrorDto{std::string(code), std::string(message)},
                            origin);
}

HttpResponse error_dto_response(std::uint16_t status, const backend::dto::ErrorDto& error,
                                const std::optional<std::string>& origin) {
  return json_response(status,
                       json::Value(json::Object{{"code", error.code}, {"message", error.message}}),
                       origin);
}

bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

}  // namespace kavo::web_server
