#include "base/uuid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

using kavo::Uuid;
using testing::Eq;
using testing::Matcher;
using testing::MatchesRegex;

constexpr std::string_view kText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsFourFormsInEitherCase) {
  const Uuid::Bytes bytes = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                             0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  for (std::string_view form : {
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410b1426F9247bB680e5fE0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
       }) {
    SCOPED_TRACE(form);
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u.has_value()) << u.error();
    EXPECT_EQ(u->bytes(), bytes);
    EXPECT_EQ(u->to_string(), kText);
  }
}

TEST(Uuid, ParserMessages) {
  const struct {
    std::string_view in;
    Matcher<const std::string&> message;
  } cases[] = {
      {"", Eq("invalid length: found 0")},
      {"abc", Eq("invalid length: found 3")},
      {"67e5504410b1426f9247bb680e5fe0c80", Eq("invalid length: found 33")},
      // 36 characters, but three hyphens or five.
      {"67e55044-10b1-426f-92470bb680e5fe0c8", Eq("invalid group count: expected 5, found 4")},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c", Eq("invalid group count: expected 5, found 6")},
      // The base of the group number is not fixed; the first wrong group
      // is the one reported.
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       MatchesRegex("invalid group length in group (0|1): expected 8, found 7")},
      {"67e55044-10b1-426f-9247b-b680e5fe0c8",
       MatchesRegex("invalid group length in group (3|4): expected 4, found 5")},
      // The character index may count from 0 or from 1.
      {"67e55044-10b1-426f-9247-bb680e5fe0cg",
       MatchesRegex("invalid character: found `g` at (35|36)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Uuid::parse(c.in);
    if (u) {
      ADD_FAILURE() << "accepted as " << u->to_string();
      continue;
    }
    EXPECT_THAT(u.error(), c.message);
  }
}

// Each character of each form is checked: a digit spoiled anywhere, or a
// hyphen put where a digit or a digit where a hyphen belongs, is refused.
TEST(Uuid, RefusesEveryCharacterOutOfPlace) {
  for (const std::string form : {
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67e5504410b1426f9247bb680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    ASSERT_TRUE(Uuid::parse(form).has_value()) << form;
    for (std::size_t i = 0; i < form.size(); ++i) {
      for (const char c : {'g', 'G', '-', '0', ' '}) {
        if (form[i] == c || (std::isxdigit(static_cast<unsigned char>(form[i])) &&
                             std::isxdigit(static_cast<unsigned char>(c))))
          continue;
        std::string spoiled = form;
        spoiled[i] = c;
        EXPECT_FALSE(Uuid::parse(spoiled).has_value()) << spoiled;
      }
    }
  }
}

TEST(Uuid, NilIsAllZeros) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(*Uuid::parse("00000000000000000000000000000000"), Uuid());
}

TEST(Uuid, RandomOnesAreVersion4AndRoundTrip) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] & 0xc0, 0x80);
    const std::string text = u.to_string();
    EXPECT_THAT(text, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}"));
    EXPECT_EQ(Uuid::parse(text), u);
    EXPECT_TRUE(seen.insert(u).second);
  }
}

}  // namespace
