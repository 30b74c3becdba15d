#include "desktop/stream/terminal_chunks.hpp"

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace kavo::desktop {

namespace {

// Each byte's decimal text and a comma, built once: a chunk is then copied
// out byte by byte, with no formatting on the way.
struct DecimalTable {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> size{};
  DecimalTable() {
    for (unsigned b = 0; b < 256; ++b) {
      auto end = fmt::format_to(text[b].data(), "{},", b);
      size[b] = static_cast<std::uint8_t>(end - text[b].data());
    }
  }
};

}  // namespace

std::string terminal_chunk_json(const std::string& bytes) {
  static const DecimalTable table;
  std::string out(bytes.size() * 4 + 2, '\0');
  char* at = out.data();
  *at++ = '[';
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    std::memcpy(at, table.text[b].data(), 4);
    at += table.size[b];
  }
  if (!bytes.empty()) --at;  // the last comma
  *at++ = ']';
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::string terminal_chunk_text(std::string_view bytes) {
  std::size_t high = 0;
  for (const char c : bytes) high += static_cast<unsigned char>(c) >= 0x80 || c == 0;
  std::string out(bytes.size() + high, '\0');
  if (high == 0) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  char* at = out.data();
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0 && b < 0x80) {
      *at++ = c;
    } else if (b == 0) {  // U+0100
      *at++ = static_cast<char>(0xC4);
      *at++ = static_cast<char>(0x80);
    } else {
      *at++ = static_cast<char>(0xC0 | (b >> 6));
      *at++ = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

}  // namespace kavo::desktop
