// Session tokens and the `kavo_session` cookie: making a token, reading
// it from a request, the Set-Cookie values that renew and clear it, and the
// two Base64 readers (the token's URL-safe form, and the standard form of
// terminal input).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/dto/error.hpp"

namespace kavo::web_server {

class HeaderMap;

inline constexpr std::string_view kSessionCookie = "kavo_session";
inline constexpr std::uint64_t kCookieMaxAgeSeconds = 34'560'000;

struct SessionToken {
  std::string text;  // 43 characters of URL-safe Base64 without padding
  std::vector<std::uint8_t> bytes;
};

// 32 bytes of the system's random source; stops the program without one.
SessionToken new_session_token();
std::expected<std::vector<std::uint8_t>, std::string> decode_session_token(std::string_view text);

// Standard alphabet with canonical padding; INVALID "invalid base64 bytes: {}".
std::expected<std::vector<std::uint8_t>, backend::dto::ErrorDto> base64_decode(
    std::string_view text);

// The first `kavo_session` piece of the cookie header; none for a header
// holding a byte outside tab and visible ASCII.
std::optional<std::string> session_cookie(const HeaderMap& headers);

// Secure when remote access is allowed or the public origin is https.
std::string set_cookie_value(std::string_view token, bool secure);
std::string clear_cookie_value(bool secure);

}  // namespace kavo::web_server
