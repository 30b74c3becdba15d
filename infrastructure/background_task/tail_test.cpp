#include "infrastructure/background_task/tail.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kavo::infrastructure::bounded_tail;
using kavo::infrastructure::tail_cap_bytes;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string replacements(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\uFFFD";
  return out;
}

TEST(TailCap, ReadsTheSettingOnEveryCall) {
  struct Case {
    std::optional<std::string> value;
    std::size_t cap;
  } cases[] = {
      {std::nullopt, 8192},
      {"", 8192},
      {"lots", 8192},
      {"512", 1024},
      {" 4096\t", 4096},
      {"+4096", 4096},
      {"-4096", 8192},
      {"99999", 16384},
      {"0", 1024},
      {"1000000", 16384},
      {"++4096", 8192},
      {"40 96", 8192},
      {"4_096", 8192},
      {"0x1000", 8192},
      {"4096.0", 8192},
      {"+", 8192},
      {"18446744073709551615", 16384},
      {"18446744073709551616", 8192},
      {"\xff", 8192},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("KAVO_BG_TAIL_BYTES", c.value->c_str(), 1);
    else
      ::unsetenv("KAVO_BG_TAIL_BYTES");
    EXPECT_EQ(tail_cap_bytes(), c.cap) << c.value.value_or("(unset)");
  }
  ::unsetenv("KAVO_BG_TAIL_BYTES");
}

TEST(BoundedTail, KeepsTheEndAsText) {
  const std::string ascii(20000, 'a');
  struct Case {
    std::string name;
    std::string input;
    std::size_t cap;
    std::string tail;
  } cases[] = {
      {"short input", "0123456789", 1024, "0123456789"},
      {"empty", "", 1024, ""},
      {"cut ascii", ascii + "END", 8192, std::string(8189, 'a') + "END"},
      // "€" is E2 82 AC.
      {"cut after a character's first byte", "xx€z", 3, "z"},
      {"cut after its second byte", "xx€z", 2, "z"},
      {"cut before a character", "xx€z", 4, "€z"},
      {"only continuation bytes", "ab\x80\x80\x80", 3, ""},
      {"invalid bytes inside",
       "a\xff"
       "b\xe2\x82"
       "c",
       1024, "a\uFFFDb\uFFFDc"},
      {"leading continuation kept when not cut",
       "\x80"
       "a",
       1024, "\uFFFDa"},
      {"control sequences pass", "\x1b[31mred\r\n", 1024, "\x1b[31mred\r\n"},
      // Each invalid byte grows to three once decoded; whole characters
      // are dropped from the front until the text fits the cap again.
      {"invalid bytes outgrow the cap", std::string(4, '\xff'), 4, "\uFFFD"},
      {"no replacement fits", std::string(4, '\xff'), 2, ""},
      {"binary output at the default cap", std::string(9000, '\xff'), 8192, replacements(2730)},
      {"mixed text and bytes", std::string(20, '\xff') + "ok", 8, "\uFFFD\uFFFDok"},
  };
  for (const auto& c : cases) {
    const std::string tail = bounded_tail(bytes(c.input), c.cap);
    EXPECT_EQ(tail, c.tail) << c.name;
    EXPECT_LE(tail.size(), c.cap) << c.name;
  }
}

}  // namespace
