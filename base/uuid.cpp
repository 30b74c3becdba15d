#include "base/uuid.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.hpp"

namespace kavo {
namespace {

// A table: ids are read by the thousand, and random digits defeat branches.
constexpr auto kHexValue = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    v['a' + c] = static_cast<std::int8_t>(10 + c);
    v['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return v;
}();

int hex_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// Where each byte's two digits start in the simple and the hyphenated forms.
constexpr std::array<std::uint8_t, 16> kSimple = {0,  2,  4,  6,  8,  10, 12, 14,
                                                  16, 18, 20, 22, 24, 26, 28, 30};
constexpr std::array<std::uint8_t, 16> kHyphenated = {0,  2,  4,  6,  9,  11, 14, 16,
                                                      19, 21, 24, 26, 28, 30, 32, 34};

// 32 digits laid out as `at` gives them; the caller has checked the
// length and any hyphens. Without a branch per digit, as a wrong digit is
// rare and only needs to be noticed once.
bool parse_digits(std::string_view s, const std::array<std::uint8_t, 16>& at, Uuid::Bytes& out) {
  int wrong = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_value(s[at[i]]);
    const int low = hex_value(s[at[i] + 1]);
    wrong |= high | low;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return wrong >= 0;
}

// 36 characters: hyphens at 8, 13, 18 and 23, digits elsewhere.
bool parse_hyphenated(std::string_view s, Uuid::Bytes& out) {
  return s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-' &&
         parse_digits(s, kHyphenated, out);
}

// Works out why a text is no UUID, in the parser's own words. The checks
// run in a fixed order (clients see the first that applies); positions
// count from 0 from the start of the whole text.
std::string explain(std::string_view input) {
  if (input.empty() || input.size() > 45)
    return fmt::format("invalid length: found {}", input.size());
  std::string_view s = input;
  std::size_t offset = 0;
  bool wrapped = true;
  if (s.starts_with("urn:uuid:")) {
    s.remove_prefix(9);
    offset = 9;
  } else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, s.size() - 2);
    offset = 1;
  } else {
    wrapped = false;
  }
  std::size_t groups = 1;
  std::size_t hyphens = 0;
  std::size_t group_len[5] = {};
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '-') {
      ++hyphens;
      ++groups;
      ++i;
      continue;
    }
    if (hex_value(c) < 0) {
      // The whole character, as the message quotes it.
      const std::size_t len = std::max<std::size_t>(
          1,
          utf8_sequence_length(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i));
      return fmt::format("invalid character: found `{}` at {}", s.substr(i, len), offset + i);
    }
    if (groups <= 5) ++group_len[groups - 1];
    ++i;
  }
  if (hyphens == 0 && !wrapped) return fmt::format("invalid length: found {}", input.size());
  if (groups != 5) return fmt::format("invalid group count: expected 5, found {}", groups);
  static constexpr std::size_t kExpected[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 5; ++g) {
    if (group_len[g] != kExpected[g]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kExpected[g],
                         group_len[g]);
    }
  }
  return "failed to parse a UUID";
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  Bytes b{};
  bool ok = false;
  switch (text.size()) {
    case 32: ok = parse_digits(text, kSimple, b); break;
    case 36: ok = parse_hyphenated(text, b); break;
    case 38:
      ok = text.front() == '{' && text.back() == '}' && parse_hyphenated(text.substr(1, 36), b);
      break;
    case 45: ok = text.starts_with("urn:uuid:") && parse_hyphenated(text.substr(9), b); break;
    default: break;
  }
  if (ok) return Uuid(b);
  return std::unexpected(explain(text));
}

Uuid Uuid::new_v4() {
  Bytes b{};
  std::size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

void Uuid::to_chars(char (&out)[36]) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kHex[bytes_[i] >> 4];
    out[at++] = kHex[bytes_[i] & 0xf];
  }
}

std::string Uuid::to_string() const {
  char text[36];
  to_chars(text);
  return std::string(text, sizeof text);
}

}  // namespace kavo
