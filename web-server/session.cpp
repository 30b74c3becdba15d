#include "web-server/session.hpp"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <array>

#include "base/invariant.hpp"
#include "web-server/http.hpp"
#include "web-server/text.hpp"

namespace kavo::web_server {

namespace {

constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int index_in(std::string_view alphabet, char c) {
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kUrlAlphabet[(acc >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kUrlAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

SessionToken new_session_token() {
  std::vector<std::uint8_t> bytes(32);
  KAVO_INVARIANT(RAND_bytes(bytes.data(), 32) == 1,
                 "OS CSPRNG must be available for session tokens");
  return SessionToken{base64url_encode(bytes.data(), bytes.size()), std::move(bytes)};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_session_token(std::string_view text) {
  if (text.size() % 4 == 1) return std::unexpected("invalid length");
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = index_in(kUrlAlphabet, c);
    if (v < 0) return std::unexpected("invalid symbol");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::unexpected("invalid last symbol");
  return out;
}

std::expected<std::vector<std::uint8_t>, backend::dto::ErrorDto> base64_decode(
    std::string_view text) {
  const auto fail = [](std::string reason) {
    return std::unexpected(backend::dto::ErrorDto::invalid("invalid base64 bytes: " + reason));
  };
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const std::size_t pad = text.size() - data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    if (index_in(kStdAlphabet, text[i]) < 0)
      return fail(fmt::format("Invalid symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(text[i])), i));
  }
  if (data_len % 4 == 1) return fail(fmt::format("Invalid input length: {}", text.size()));
  const std::size_t expected_pad = (4 - data_len % 4) % 4;
  if (pad != expected_pad) return fail("Invalid padding");
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(index_in(kStdAlphabet, text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<unsigned>(static_cast<unsigned char>(text[data_len - 1])),
                            data_len - 1));
  return out;
}

std::optional<std::string> session_cookie(const HeaderMap& headers) {
  const std::string* value = headers.get("cookie");
  if (value == nullptr) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::string_view rest = *value;
  for (;;) {
    const auto semi = rest.find(';');
    const std::string_view piece = trim_blanks(rest.substr(0, semi));
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == kSessionCookie)
      return std::string(piece.substr(eq + 1));
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::string set_cookie_value(std::string_view token, bool secure) {
  return fmt::format("{}={}; HttpOnly; SameSite=Strict{}; Path=/; Max-Age={}", kSessionCookie,
                     token, secure ? "; Secure" : "", kCookieMaxAgeSeconds);
}

std::string clear_cookie_value(bool secure) {
  return fmt::format("{}=; Path=/; HttpOnly{}; SameSite=Strict; Max-Age=0", kSessionCookie,
                     secure ? "; Secure" : "");
}

}  // namespace kavo::web_server
