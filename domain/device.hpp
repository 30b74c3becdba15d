// Paired browser devices of the remote-access server: the device record,
// its validated name, and the hash of its session token. The token itself
// is never kept; a request is authenticated by hashing the token it
// presents and comparing with the stored hash in constant time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct DeviceError {
  struct InvalidName {
    static constexpr std::string_view kText = "invalid device name: {}";
    std::string reason;
  };
  struct InvalidSessionTokenHash {
    static constexpr std::string_view kText = "invalid session token hash";
  };
  KAVO_ERROR_ENUM(DeviceError, InvalidName, InvalidSessionTokenHash);
};

// The name the user knows a device by. Made by `create`: trimmed, 1 to 40
// characters. Read from a stored record: the stored text, unchecked.
class DeviceName {
 public:
  static constexpr std::size_t kMaxChars = 40;

  DeviceName() = default;
  static std::expected<DeviceName, DeviceError> create(std::string_view text);

  const std::string& text() const { return text_; }
  friend bool operator==(const DeviceName&, const DeviceName&) = default;

 private:
  explicit DeviceName(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(DeviceName);

  std::string text_;
};
KAVO_JSON_CODEC(DeviceName);

// "sha256:" and 64 lower-case hexadecimal digits of SHA-256 over a fixed
// tag followed by the token bytes.
class SessionTokenHash {
 public:
  SessionTokenHash() = default;

  static SessionTokenHash from_token_bytes(std::span<const std::uint8_t> token);
  // True when `token` hashes to this stored hash. Compares in constant time;
  // a stored text of another form never verifies.
  bool verify_token_bytes(std::span<const std::uint8_t> token) const;

  const std::string& text() const { return text_; }
  friend bool operator==(const SessionTokenHash&, const SessionTokenHash&) = default;

 private:
  explicit SessionTokenHash(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(SessionTokenHash);

  std::string text_;
};
KAVO_JSON_CODEC(SessionTokenHash);

struct PairedDevice {
  DeviceId device_id;
  DeviceName name;
  std::uint64_t paired_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
  SessionTokenHash session_token_hash;

  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

KAVO_JSON_CODEC(PairedDevice);

}  // namespace kavo::domain
