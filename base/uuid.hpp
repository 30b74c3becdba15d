// UUID values: the four accepted text forms on reading, the one hyphenated
// lower-case form on writing, and version 4 generation. Typed identifiers
// of the domain wrap this value.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kavo {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts the hyphenated (36), simple (32), braced (38) and URN (45)
  // forms, hexadecimal digits of either case. On failure the text is the
  // parser's own message ("invalid length: found 3", ...).
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // A random version 4 UUID from the operating system's random source; the
  // program stops if that source cannot deliver.
  static Uuid new_v4();

  constexpr const Bytes& bytes() const { return bytes_; }
  constexpr bool is_nil() const { return bytes_ == Bytes{}; }
  // The 36-character hyphenated lower-case form.
  std::string to_string() const;
  // The same form written into `out`, with no allocation.
  void to_chars(char (&out)[36]) const;

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace kavo

template <>
struct std::hash<kavo::Uuid> {
  std::size_t operator()(const kavo::Uuid& u) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes()[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes()[i];
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
