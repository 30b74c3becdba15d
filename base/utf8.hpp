// The one UTF-8 decoder. The JSON reader refuses malformed text with it,
// the writer replaces malformed sequences, and text rules (trimming,
// counting characters) read scalar values through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavo {

// Length of the well-formed UTF-8 sequence at `p` (1 for ASCII), or 0 when
// it is not one: overlong forms, surrogates, code points past U+10FFFF and
// sequences cut short by `avail` included.
constexpr std::size_t utf8_sequence_length(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xc0) == 0x80; };
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xe0 && p[1] < 0xa0) return 0;
    if (c == 0xed && p[1] > 0x9f) return 0;
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xf0 && p[1] < 0x90) return 0;
    if (c == 0xf4 && p[1] > 0x8f) return 0;
    return 4;
  }
  return 0;
}

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedChar {
  char32_t value;
  std::size_t length;
};

// The scalar value at `i` (< s.size()) and the bytes it takes. A malformed
// sequence reads as U+FFFD taking one byte, so a loop over any input ends
// and nothing malformed is taken for another character.
inline DecodedChar decode_utf8(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t len = utf8_sequence_length(p, s.size() - i);
  switch (len) {
    case 1: return {p[0], 1};
    case 2: return {static_cast<char32_t>((p[0] & 0x1f) << 6 | (p[1] & 0x3f)), 2};
    case 3:
      return {static_cast<char32_t>((p[0] & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f)), 3};
    case 4:
      return {static_cast<char32_t>((p[0] & 0x07) << 18 | (p[1] & 0x3f) << 12 | (p[2] & 0x3f) << 6 |
                                    (p[3] & 0x3f)),
              4};
    default: return {kReplacementChar, 1};
  }
}

// The text with each byte that starts no valid sequence replaced by U+FFFD,
// so a reader sees how many bytes were bad.
inline std::string replace_bad_utf8_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedChar c = decode_utf8(s, i);
    // A real U+FFFD is three bytes long; a malformed byte decodes as one.
    if (c.value == kReplacementChar && c.length == 1)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, c.length));
    i += c.length;
  }
  return out;
}

}  // namespace kavo
