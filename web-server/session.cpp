#include "web-server/session.hpp"

#include <fmt/core.h>
#include <openssl/rand.h>

#include "base/base64.hpp"
#include "base/invariant.hpp"
#include "web-server/http.hpp"
#include "web-server/text.hpp"

namespace kavo::web_server {

SessionToken new_session_token() {
  std::vector<std::uint8_t> bytes(32);
  KAVO_INVARIANT(RAND_bytes(bytes.data(), 32) == 1,
                 "OS CSPRNG must be available for session tokens");
  return SessionToken{base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::None),
                      std::move(bytes)};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_session_token(std::string_view text) {
  auto bytes = kavo::base64_decode(text, Base64Alphabet::UrlSafe, Base64Padding::None);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::expected<std::vector<std::uint8_t>, backend::dto::ErrorDto> base64_decode(
    std::string_view text) {
  const auto fail = [](std::string reason) {
    return std::unexpected(backend::dto::ErrorDto::invalid("invalid base64 bytes: " + reason));
  };
  auto bytes = kavo::base64_decode(text, Base64Alphabet::Standard, Base64Padding::Required);
  if (!bytes) {
    // Clients have always been told the length with its padding when no
    // padding could make the symbols whole.
    const std::size_t symbols = text.find_last_not_of('=') + 1;
    if (symbols % 4 == 1 && !bytes.error().starts_with("Invalid symbol"))
      return fail(fmt::format("Invalid input length: {}", text.size()));
    return fail(std::move(bytes.error()));
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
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
