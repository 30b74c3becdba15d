#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/lossy_utf8.hpp"

namespace kavo {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndReplacesEachMalformedByte) {
  struct Case {
    std::string text;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"", {}},
      {"a\x7f", {'a', 0x7f}},
      {"\xc3\xa9", {0xe9}},
      {"\xe2\x82\xac", {0x20ac}},
      {"\xf0\x9f\x98\x80", {0x1f600}},
      {"\xf4\x8f\xbf\xbf", {0x10ffff}},
      // Overlong forms, surrogates, past U+10FFFF, stray continuation bytes.
      {"\xc0\xaf", {0xfffd, 0xfffd}},
      {"\xe0\x80\xaf", {0xfffd, 0xfffd, 0xfffd}},
      {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},
      {"\xf4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}},
      {"\x80x", {0xfffd, 'x'}},
      // Cut short by the end of the text, then by an ASCII byte.
      {"\xe2\x82", {0xfffd, 0xfffd}},
      {"\xe2\x82z", {0xfffd, 0xfffd, 'z'}},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.text.size();) {
      const DecodedChar d = decode_utf8(c.text, i);
      got.push_back(d.value);
      i += d.length;
    }
    EXPECT_EQ(got, c.chars) << c.text;
  }
}

TEST(Utf8, SequenceLengthIsOneForAsciiAndZeroWhenMalformed) {
  const auto len = [](std::string_view s) {
    return utf8_sequence_length(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(len("a"), 1u);
  EXPECT_EQ(len("\xc3\xa9"), 2u);
  EXPECT_EQ(len("\xc3"), 0u);
  EXPECT_EQ(len("\xff"), 0u);
}

TEST(Utf8, ReplacingBadBytesKeepsGoodTextAndTurnsEachBadByteIntoOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain caf\xc3\xa9", "plain caf\xc3\xa9"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xe2\x82", r + r},                // cut short: each byte counts
      {"\xed\xa0\x80", r + r + r},        // a surrogate is not text
      {r + "x", r + "x"},                    // a real replacement stays one
      {"\xf0\x9f\x98\x80\x80", "\xf0\x9f\x98\x80" + r},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(replace_bad_utf8_bytes(in), want);
}

TEST(Utf8, FirstInvalidByteIsWhereTheFirstMalformedSequenceStarts) {
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"", std::nullopt},
      {"caf\xc3\xa9 \xEF\xBF\xBD", std::nullopt},  // a real replacement is text
      {"ab\xff", 2},
      {"\xc3\xa9\xe2\x82", 2},                    // cut short at the end
      {"a\xed\xa0\x80", 1},                        // a surrogate
      {"\xc0\x80", 0},                              // overlong
  };
  for (const auto& [text, at] : cases) {
    EXPECT_EQ(first_invalid_utf8(text), at) << text;
    EXPECT_EQ(valid_utf8(text), !at.has_value()) << text;
  }
}

}  // namespace
}  // namespace kavo
