// A small strict Base64 codec: the standard and the URL-safe alphabet, with
// or without "=" padding. Decoding refuses anything but the one canonical
// text of some bytes (the unused low bits of the last symbol must be zero)
// and says why in the words clients see.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavo {

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };
enum class Base64Padding : std::uint8_t { None, Required };

// Written at the end of `out`, which grows once.
void append_base64(std::string& out, std::string_view bytes,
                   Base64Alphabet alphabet = Base64Alphabet::Standard,
                   Base64Padding padding = Base64Padding::Required);

std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Required);

inline void append_base64(std::string& out, std::span<const std::uint8_t> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Required) {
  append_base64(out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, alphabet,
                padding);
}

inline std::string base64_encode(std::span<const std::uint8_t> bytes,
                                 Base64Alphabet alphabet = Base64Alphabet::Standard,
                                 Base64Padding padding = Base64Padding::Required) {
  std::string out;
  append_base64(out, bytes, alphabet, padding);
  return out;
}

// "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}." or "Invalid padding".
Result<std::string, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding);

}  // namespace kavo
