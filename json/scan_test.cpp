#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

namespace scan = kavo::json::scan;

std::size_t plain_end_bytewise(const std::string& s, std::size_t at) {
  while (at < s.size() && scan::is_plain_string_byte(static_cast<unsigned char>(s[at]))) ++at;
  return at;
}

std::size_t whitespace_end_bytewise(const std::string& s, std::size_t at) {
  while (at < s.size() && scan::is_whitespace(static_cast<unsigned char>(s[at]))) ++at;
  return at;
}

// Runs of every length, ended by each kind of byte at each place in a
// block (and by the text's end), from every offset: the wide scans stop
// where the byte-by-byte one does. Bytes that stop a run sit beside bytes
// that a borrow in the word arithmetic could be mistaken for.
TEST(Scan, WideRunsEndWhereBytewiseOnesDo) {
  const std::string stops = std::string("\"\\\x00\x01\x1f\x7f\x80\xc3\xff", 9);
  const std::string plain = "a ~!#0Z[]{}:,";
  const std::string spaces = " \n\t\r";
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t length = rng() % 40;
    std::string s;
    const bool white = round % 2 == 0;
    for (std::size_t i = 0; i < length; ++i)
      s += white ? spaces[rng() % spaces.size()] : plain[rng() % plain.size()];
    if (rng() % 4 != 0)
      s += white ? std::string(1, "x\"{\x80\x0b"[rng() % 5])
                 : std::string(1, stops[rng() % stops.size()]);
    for (std::size_t i = rng() % 20; i > 0; --i) s += static_cast<char>(rng());
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t at = 0; at <= std::min<std::size_t>(s.size(), 3); ++at) {
      SCOPED_TRACE(testing::PrintToString(s) + " from " + std::to_string(at));
      if (white) {
        EXPECT_EQ(scan::whitespace_end(bytes, at, s.size()), whitespace_end_bytewise(s, at));
      } else {
        EXPECT_EQ(scan::plain_run_end(bytes, at, s.size()), plain_end_bytewise(s, at));
        EXPECT_EQ(scan::plain_run_end_by_words(bytes, at, s.size()), plain_end_bytewise(s, at));
      }
    }
  }
}

}  // namespace
