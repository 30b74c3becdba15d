#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo {
namespace {

using namespace std::string_literals;

TEST(Quote, JsonAndTomlTexts) {
  struct Case {
    std::string in, json, toml;
  };
  const std::vector<Case> cases = {
      {"plain /a/b", "plain /a/b", "plain /a/b"},
      {"q\"b\\", "q\\\"b\\\\", "q\\\"b\\\\"},
      {"\t\n\r", "\\t\\n\\r", "\\t\\n\\r"},
      {"\x01\x1b\x1f"s, "\\u0001\\u001b\\u001f", "\\u0001\\u001b\\u001f"},
      {"nul\0x"s, "nul\\u0000x", "nul\\u0000x"},
      // JSON takes DEL as it stands; a TOML basic string may not.
      {"d\x7f", "d\x7f", "d\\u007f"},
      {"é→😀", "é→😀", "é→😀"},
      {"bad\xff", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_escape(c.in), c.json) << c.in;
    EXPECT_EQ(toml_escape(c.in), c.toml) << c.in;
  }
}

TEST(Quote, QuotedTextsAddTheQuotes) {
  EXPECT_EQ(json_quoted("a\"\x7f"), "\"a\\\"\x7f\"");
  EXPECT_EQ(toml_quoted("a\"\x7f"), "\"a\\\"\\u007f\"");
}

}  // namespace
}  // namespace kavo
