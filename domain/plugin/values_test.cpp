#include "domain/plugin/values.hpp"

#include <gtest/gtest.h>

namespace kavo::domain {
namespace {

template <class R>
std::string refusal(const R& r) {
  return r ? std::string() : r.error().message();
}

TEST(PluginId, Create) {
  const std::string bad = "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}";
  const std::string max(128, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"abc", true},  {"a.b-c", true}, {"0ab", true},  {max, true},        {"ab.", true},
      {"ab-", true},  {"a..b", true},  {"ab", false},  {max + "a", false}, {"aBc", false},
      {"-ab", false}, {".ab", false},  {"a_b", false}, {"a b", false},     {"ab\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    const auto id = PluginId::create(c.text);
    EXPECT_EQ(refusal(id), c.ok ? "" : bad) << c.text;
    if (id) {
      EXPECT_EQ(fmt::format("{}", *id), c.text);
    }
  }
}

TEST(PluginVersion, Create) {
  const std::string bad =
      "invalid plugin field version: expected semantic version MAJOR.MINOR.PATCH";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"0.0.0", true},
      {"1.2.3", true},
      {"10.20.30", true},
      {"1.2.3-", true},
      {"1.2.3- ", true},
      {"1.2.3-rc.1+b", true},
      {"12345678901234567890.0.0", true},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1..3", false},
      {"1.2.", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1.2.3+build", false},
      {"1.2.3-rc/1#x", false},
      {"1.2.3-rc?1", false},
      {"1.2.3-rc%2F1", false},
      {"1.2.3-a\\b", false},
      {"1.2.3-a\nb", false},
      {"", false},
      {"-1.2.3", false},
  };
  for (const Case& c : cases) {
    const auto v = PluginVersion::create(c.text);
    EXPECT_EQ(refusal(v), c.ok ? "" : bad) << c.text;
    if (v) {
      EXPECT_EQ(v->text(), c.text);
    }
  }
}

TEST(RelativePath, SafeAndNormalised) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string held;  // empty: refused
  };
  const Case cases[] = {
      {"a", "a"},
      {"a/b.js", "a/b.js"},
      {"dist\\main.js", "dist/main.js"},
      {"a/.../b", "a/.../b"},
      {".hidden/a..b/${x}", ".hidden/a..b/${x}"},
      {"", ""},
      {"/a", ""},
      {"\\a", ""},
      {"C:/a", ""},
      {"a/b:c", ""},
      {"a//b", ""},
      {"a/", ""},
      {"a\\", ""},
      {"./a", ""},
      {"a/./b", ""},
      {"a/../b", ""},
      {"..", ""},
      {"a\0b"s, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.text), !c.held.empty()) << c.text;
    const auto p = RelativePath::create(c.text);
    if (c.held.empty()) {
      ASSERT_FALSE(p) << c.text;
      EXPECT_EQ(p.error(), PluginError(PluginError::InvalidPath{"path", c.text}));
      EXPECT_EQ(p.error().message(), "invalid plugin path path: " + c.text);
    } else {
      ASSERT_TRUE(p) << c.text;
      EXPECT_EQ(p->text(), c.held);
    }
  }
}

TEST(ContentHashAndCommandId, Create) {
  const std::string bad_hash =
      "invalid plugin field contentHash: expected non-empty hexadecimal hash";
  const std::string bad_command = "invalid plugin field command: invalid command id";
  struct Case {
    std::string text;
    bool hash_ok, command_ok;
  };
  const Case cases[] = {
      {"0", true, false},           {"aBcDeF09", true, true}, {"", false, false},
      {"abg", false, true},         {"ab c", false, false},   {"ABC", true, true},
      {"a-b.c:d_E9", false, true},  {"ab", true, false},      {"a/b", false, false},
      {"ab\xC3\xA9", false, false},
  };
  for (const Case& c : cases) {
    const auto h = ContentHash::create(c.text);
    EXPECT_EQ(refusal(h), c.hash_ok ? "" : bad_hash) << c.text;
    if (h) {
      EXPECT_EQ(h->text(), c.text);
    }
    EXPECT_EQ(refusal(PluginCommandId::create(c.text)), c.command_ok ? "" : bad_command) << c.text;
  }
  EXPECT_NE(*PluginCommandId::create("ABC"), *PluginCommandId::create("abc"));
}

TEST(PluginError, Texts) {
  EXPECT_EQ(PluginError(PluginError::DuplicateContribution{"m"}).message(),
            "duplicate contribution id: m");
  EXPECT_EQ(debug_string(PluginError::InvalidField{"id", "r\""}),
            R"(InvalidField { field: "id", reason: "r\"" })");
  EXPECT_EQ(debug_string(PluginError::InvalidPath{"path", "a/.."}),
            R"(InvalidPath { field: "path", path: "a/.." })");
}

}  // namespace
}  // namespace kavo::domain
