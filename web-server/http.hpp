// The server's own HTTP/1.1 messages: the request head parser (with a
// search for the head's end that resumes where the last one stopped), the
// header map, responses as bytes, and the JSON and CORS answer builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/dto/error.hpp"

namespace kavo::json {
class Value;
}

namespace kavo::web_server {

// Names in lower case, one value per name (a repeated name replaces the
// value), iterated in the order names were first stored.
class HeaderMap {
 public:
  // More distinct names than this end the connection like a bad head.
  static constexpr std::size_t kMaxNames = 100;

  // False, storing nothing, when the name would be one too many.
  bool set(std::string_view name, std::string value);
  // Case-insensitive lookup.
  const std::string* get(std::string_view name) const;
  void erase(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::size_t kFirstRoom = 8;
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct HttpRequestHead {
  std::string method;  // as sent: "get" is an extension method, not GET
  std::string path;    // before "?" (and "#"), as sent; empty for "*" or authority forms
  std::optional<std::string> query;
  std::string target;  // the request target as sent
  HeaderMap headers;
  std::uint64_t content_length = 0;
};

struct HttpRequest {
  HttpRequestHead head;
  std::string body;
};

struct HttpResponse {
  std::uint16_t status = 200;
  // The first header line when not empty. Always a literal's text, never
  // owned: typing an answer then costs no allocation.
  std::string_view content_type;
  HeaderMap headers;
  std::string body;
};

// Finds the first CR LF CR LF, resuming at `*scanned` (the count of bytes
// already searched without a find) and moving it on, so that a head
// arriving in many reads is searched once in all.
std::optional<std::size_t> find_header_end(std::string_view bytes, std::size_t* scanned = nullptr);

std::expected<HttpRequestHead, std::string> parse_http_request_head(std::string_view head);

// The standard phrase, or "Unknown".
std::string_view reason_phrase(std::uint16_t status);

// Status line, headers, content-length, "connection: close", body.
std::string serialize_response(const HttpResponse& response);

void add_cors_headers(HttpResponse& response, const std::optional<std::string>& origin);
HttpResponse cors_response(std::uint16_t status, const std::optional<std::string>& origin);
// Compact JSON, keys sorted at every depth.
HttpResponse json_response(std::uint16_t status, json::Value value,
                           const std::optional<std::string>& origin);
HttpResponse error_response(std::uint16_t status, std::string_view code, std::string_view message,
                            const std::optional<std::string>& origin);
HttpResponse error_dto_response(std::uint16_t status, const backend::dto::ErrorDto& error,
                                const std::optional<std::string>& origin);

bool is_api_path(std::string_view path);

}  // namespace kavo::web_server
