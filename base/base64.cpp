#include "base/base64.hpp"

#include <fmt/core.h>

#include <array>

namespace kavo {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decode_table(std::string_view symbols) {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    t[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kStandardTable = decode_table(kStandard);
constexpr auto kUrlSafeTable = decode_table(kUrlSafe);

}  // namespace

void append_base64(std::string& out, std::string_view bytes, Base64Alphabet alphabet,
                   Base64Padding padding) {
  const std::string_view sym = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  const std::size_t tail = rest == 0 ? 0 : (padding == Base64Padding::Required ? 4 : rest + 1);
  const std::size_t at = out.size();
  out.resize(at + whole * 4 + tail);
  char* w = out.data() + at;
  auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  std::size_t i = 0;
  for (; i < whole * 3; i += 3) {
    const std::uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    *w++ = sym[v >> 18 & 63];
    *w++ = sym[v >> 12 & 63];
    *w++ = sym[v >> 6 & 63];
    *w++ = sym[v & 63];
  }
  if (rest == 0) return;
  const std::uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
  *w++ = sym[v >> 18 & 63];
  *w++ = sym[v >> 12 & 63];
  if (rest == 2) *w++ = sym[v >> 6 & 63];
  if (padding == Base64Padding::Required) {
    *w++ = '=';
    if (rest == 1) *w++ = '=';
  }
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  std::string out;
  append_base64(out, bytes, alphabet, padding);
  return out;
}

Result<std::string, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  // The symbols, without the padding that is allowed or required.
  std::size_t end = text.size();
  if (padding == Base64Padding::Required) {
    while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  }
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (table[c] >= 0) continue;
    if (c == '=') {
      bool only_padding = true;
      for (std::size_t j = i; j < text.size(); ++j) only_padding = only_padding && text[j] == '=';
      if (only_padding) return std::unexpected(std::string("Invalid padding"));
    }
    return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  const std::size_t n = end;
  if (n % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", n));
  if (padding == Base64Padding::Required) {
    const std::size_t pads = text.size() - end;
    const std::size_t want = n % 4 == 0 ? 0 : 4 - n % 4;
    if (pads != want) return std::unexpected(std::string("Invalid padding"));
  }
  std::string out;
  out.reserve(n / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc = acc << 6 | static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Bits left over must be zero, so that each byte string has one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned char>(text[n - 1]), n - 1));
  }
  return out;
}

}  // namespace kavo
