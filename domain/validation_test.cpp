#include "domain/validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavo::domain::validation {
namespace {

TEST(NonEmpty, RefusesUnicodeWhiteSpaceAndNamesTheField) {
  for (const std::string& value : {
           std::string(""), std::string("   "), std::string("\t\n"),
           std::string("\xC2\xA0"),                  // no-break space
           std::string("\xC2\x85\x0B\x0C\r"),        // next line, vertical tab, form feed
           std::string("\xE3\x80\x80\xE2\x80\x8A"),  // ideographic space, hair space
           std::string("\xE2\x80\xA8\xE2\x81\x9F"),  // line separator, medium math space
       }) {
    auto r = non_empty(value, "profile.name");
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error(), DomainError(DomainError::EmptyField{"profile.name"}));
  }
}

TEST(NonEmpty, AcceptsAnyOtherCharacter) {
  // U+200B (zero width space) is not White_Space; nor is a byte that is not UTF-8.
  for (const std::string& value :
       {std::string(" a "), std::string("\xE2\x80\x8B"), std::string("\xFF"), std::string("\xC2"),
        std::string(" \xE0\x80\x80 ")}) {
    EXPECT_TRUE(non_empty(value, "project.name")) << value;
  }
}

TEST(RelativeSafe, Table) {
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"", false},        {"/etc", false},    {"\\share", false},
      {"C:notes", false}, {"c:\\x", false},   {"z:", false},
      {"a/../b", false},  {"..", false},      {"a\\..", false},
      {"../x", false},    {"x/..", false},    {"a/./b", true},
      {"a//b", true},     {"..hidden", true}, {"a..b/c", true},
      {"dir/", true},     {"1:notes", true},  {"...", true},
      {" lead", true},    {"~/x", true},      {"d\xC3\xA9j\xC3\xA0/notes.md", true},
  };
  for (const Case& c : cases) {
    auto r = relative_safe(c.path);
    EXPECT_EQ(r.has_value(), c.safe) << "path: " << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), DomainError(DomainError::PathNotRelativeSafe{c.path}));
    }
  }
}

TEST(RelativeSafe, EmptyPathMessageHasNothingBetweenTheQuotes) {
  EXPECT_EQ(relative_safe("").error().message(),
            "path `` must be relative and must not contain `..`");
}

TEST(ValidEnvVar, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"_", true},
      {"A", true},
      {"HOME_2", true},
      {"codex_home", true},
      {"", false},
      {"2HOME", false},
      {"MY-VAR", false},
      {"MY VAR", false},
      {"CAF\xC3\x89", false},
      {"A=B", false},
      {std::string("A\0B", 3), false},
  };
  for (const Case& c : cases) {
    auto r = valid_env_var(c.name);
    EXPECT_EQ(r.has_value(), c.valid) << "name: " << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), DomainError(DomainError::InvalidEnvVar{c.name}));
    }
  }
}

TEST(TextHelpers, TrimKeepsInnerWhiteSpaceAndMultiByteCharacters) {
  EXPECT_EQ(trim_white_space("  two  words \t"), "two  words");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC3\xA9t\xC3\xA9\xC2\xA0"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space("x"), "x");
}

TEST(TextHelpers, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("\xE6\xBC\xA2\xE5\xAD\x97"), 2u);  // two ideographs
  EXPECT_EQ(count_chars("\xF0\x9F\x98\x80"), 1u);          // outside the BMP
  EXPECT_EQ(count_chars("\xE6\xBC"), 2u);                  // truncated: each byte counts
}

TEST(TextHelpers, ContainsWhiteSpaceAnywhere) {
  EXPECT_TRUE(contains_white_space("a b"));
  EXPECT_TRUE(contains_white_space("a\xE3\x80\x80"));
  EXPECT_FALSE(contains_white_space("a_b"));
  EXPECT_FALSE(contains_white_space(""));
}

}  // namespace
}  // namespace kavo::domain::validation
