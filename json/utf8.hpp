// UTF-8 checks shared by the reader, which refuses malformed text, and the
// writer, which must never produce it.
#pragma once

#include <cstddef>

namespace kavo::json {

// Length of the well-formed UTF-8 sequence at `p`, or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
inline std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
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

}  // namespace kavo::json
