// A small strict Base64 codec: the standard and the URL-safe alphabet, with
// or without "=" padding. Decoding refuses anything but the one canonical
// text of some bytes (the unused low bits of the last symbol must be zero)
// and says why in the words clients of the list cursor see.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavo::backend::ticket_dto {

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };
enum class Base64Padding : std::uint8_t { None, Required };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding);

// "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}." or "Invalid padding".
Result<std::string, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding);

}  // namespace kavo::backend::ticket_dto
