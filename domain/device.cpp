#include "domain/device.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/error_enum_format.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

namespace {

// Hashed ahead of every token: 15 ASCII characters and a zero byte. Stored
// hashes verify only under the tag they were made with: never change it.
constexpr std::array<std::uint8_t, 16> kTokenHashTag = {'k', 'a', 'v', 'o', '-', 's', 'e', 's',
                                                        's', 'i', 'o', 'n', '-', 'v', '1', 0};

constexpr std::string_view kHashPrefix = "sha256:";

[[noreturn]] void digest_failed() {
  std::fputs("sha256 digest failed in libcrypto\n", stderr);
  std::abort();
}

std::array<std::uint8_t, 32> sha256_tagged(std::span<const std::uint8_t> token) {
  std::array<std::uint8_t, 32> digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) digest_failed();
  unsigned int len = 0;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, kTokenHashTag.data(), kTokenHashTag.size()) == 1 &&
                  EVP_DigestUpdate(ctx, token.data(), token.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != digest.size()) digest_failed();
  return digest;
}

}  // namespace

KAVO_ERROR_MESSAGE(DeviceError)

std::expected<DeviceName, DeviceError> DeviceName::create(std::string_view text) {
  const std::string_view trimmed = validation::trim_white_space(text);
  const std::size_t chars = validation::count_chars(trimmed);
  if (chars == 0) return std::unexpected(DeviceError::InvalidName{"device name is required"});
  if (chars > kMaxChars)
    return std::unexpected(DeviceError::InvalidName{"device name must be 40 characters or fewer"});
  return DeviceName(std::string(trimmed));
}

SessionTokenHash SessionTokenHash::from_token_bytes(std::span<const std::uint8_t> token) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = sha256_tagged(token);
  std::string text(kHashPrefix);
  text.reserve(kHashPrefix.size() + 2 * digest.size());
  for (const std::uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0f]);
  }
  return SessionTokenHash(std::move(text));
}

bool SessionTokenHash::verify_token_bytes(std::span<const std::uint8_t> token) const {
  const SessionTokenHash computed = from_token_bytes(token);
  if (computed.text_.size() != text_.size()) return false;
  return CRYPTO_memcmp(computed.text_.data(), text_.data(), text_.size()) == 0;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<PairedDevice>) {
  using R = PairedDevice;
  return json::record<R>("PairedDevice", json::required("deviceId", &R::device_id),
                         json::required("name", &R::name),
                         json::required("pairedAtMs", &R::paired_at_ms),
                         json::required("lastSeenAtMs", &R::last_seen_at_ms),
                         json::required("sessionTokenHash", &R::session_token_hash));
}
KAVO_JSON_DEFINE(PairedDevice)

constexpr auto json_schema(json::Tag<DeviceName>) { return json::wrapper(&DeviceName::text_); }
KAVO_JSON_DEFINE(DeviceName)

constexpr auto json_schema(json::Tag<SessionTokenHash>) {
  return json::wrapper(&SessionTokenHash::text_);
}
KAVO_JSON_DEFINE(SessionTokenHash)

}  // namespace kavo::domain
