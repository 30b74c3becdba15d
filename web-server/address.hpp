// IP and socket addresses as the server's configuration and checks hold
// them, without the network library's headers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavo::web_server {

struct IpAddress {
  bool v6 = false;
  // IPv4 in the first four bytes.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{false, {a, b, c, d}};
  }
  // Standard notation: dotted quad, or IPv6 without brackets or zone.
  static std::optional<IpAddress> parse(std::string_view text);
  // Dotted quad, or the compressed IPv6 form.
  std::string to_string() const;
  // 127.0.0.0/8 or exactly ::1; an IPv4-mapped address is not loopback.
  bool is_loopback() const;
  bool is_unspecified() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port"; no host names.
  static std::optional<SocketAddress> parse(std::string_view text);
  // The same forms.
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace kavo::web_server
