#include "domain/agent/claude_transcripts.hpp"

#include <cstdint>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kavo::domain {

namespace {

// The CLI works on JavaScript strings: a character past the Basic
// Multilingual Plane is two UTF-16 units.
std::vector<char16_t> utf16_units(std::string_view text) {
  std::vector<char16_t> units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    if (c.value >= 0x10000) {
      const char32_t v = c.value - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c.value));
    }
    i += c.length;
  }
  return units;
}

// Java's String.hashCode over the units, its absolute value in base 36.
std::string path_hash(const std::vector<char16_t>& units) {
  std::uint32_t h = 0;
  for (const char16_t u : units) h = h * 31 + u;
  const auto signed_h = static_cast<std::int64_t>(static_cast<std::int32_t>(h));
  std::uint64_t v = static_cast<std::uint64_t>(signed_h < 0 ? -signed_h : signed_h);
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

}  // namespace

std::string claude_transcript_folder(std::string_view working_dir) {
  const std::vector<char16_t> units = utf16_units(working_dir);
  std::string name;
  name.reserve(units.size());
  for (const char16_t u : units) {
    const char c = u < 0x80 ? static_cast<char>(u) : '-';
    name.push_back(is_ascii_letter(c) || is_ascii_digit(c) ? c : '-');
  }
  if (name.size() <= kClaudeFolderNameMax) return name;
  name.resize(kClaudeFolderNameMax);
  return name + "-" + path_hash(units);
}

}  // namespace kavo::domain
