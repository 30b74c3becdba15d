#include "domain/permission/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

// The plain backtracking search, element by element, as the pattern
// language is defined: the answers the fast matcher must give.
bool reference(std::span<const char32_t> p, std::span<const char32_t> t) {
  if (p.empty()) return t.empty();
  if (p[0] == U'*' && p.size() > 1 && p[1] == U'*') {
    for (std::size_t k = t.size() + 1; k-- > 0;)
      if (reference(p.subspan(2), t.subspan(t.size() - k))) return true;
    return false;
  }
  if (p[0] == U'*') {
    for (std::size_t k = 0;; ++k) {
      if (reference(p.subspan(1), t.subspan(k))) return true;
      if (k >= t.size() || t[k] == U'/') return false;
    }
  }
  if (p[0] == U'?') return !t.empty() && t[0] != U'/' && reference(p.subspan(1), t.subspan(1));
  if (p[0] == U'[') {
    std::size_t i = 1;
    bool negated = false;
    if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) negated = true, ++i;
    std::size_t close = i < p.size() && p[i] == U']' ? i + 1 : i;
    while (close < p.size() && p[close] != U']') ++close;
    if (close < p.size()) {
      if (t.empty() || t[0] == U'/') return false;
      bool member = false;
      for (std::size_t j = i; j < close;) {
        if (j + 2 < close && p[j + 1] == U'-') {
          member = member || (p[j] <= t[0] && t[0] <= p[j + 2]);
          j += 3;
        } else {
          member = member || p[j] == t[0];
          ++j;
        }
      }
      return member != negated && reference(p.subspan(close + 1), t.subspan(1));
    }
  }
  return !t.empty() && p[0] == t[0] && reference(p.subspan(1), t.subspan(1));
}

bool ref(std::string_view p, std::string_view t) {
  const auto pc = glob_chars(p), tc = glob_chars(t);
  return reference(pc, tc);
}

TEST(Glob, Table) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"**/x", "x", false},
      {"**/x", "/x", true},
      {"**/x", "a/b/x", true},
      {"src/**", "src/", true},
      {"src/**", "src/a/b.rs", true},
      {"src/**", "src", false},
      {"*.rs", "main.rs", true},
      {"*.rs", "src/main.rs", false},
      {"**.rs", "src/main.rs", true},
      {"?", "/", false},
      {"?", "a", true},
      {"?", "é", true},  // one character, two bytes
      {"[!a]", "/", false},
      {"[!a]", "b", true},
      {"[^a]", "a", false},
      {"[a", "[a", true},
      {"[a", "a", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "a", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[-a]", "-", true},
      {"[z-a]", "a", false},
      {"[z-a]", "z", false},
      {"[a-c]", "b", true},
      {"[α-ω]", "λ", true},
      {"A*", "abc", false},
      {"***", "a/b", true},  // `**` then `*`
      {"a***b", "a/x/yb", true},
      {"a*/b", "ax/b", true},
      {"a\\*", "a\\bc", true},  // no escape character
      {"./a", "a", false},
      {"npm *", "npm test", true},
      {"npm *", "npm run a/b", false},
      {"npm **", "npm run a/b", true},
      {"\xff", "\xfe", false},  // malformed bytes stay distinct
      {"\xff", "\xff", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Glob{c.pattern}.matches(c.text), c.match) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(ref(c.pattern, c.text), c.match) << "reference: " << c.pattern << " ~ " << c.text;
  }
}

// Every pattern of up to four elements over a small alphabet, against every
// text of up to three characters: the fast matcher agrees with the search.
TEST(Glob, AgreesWithBacktrackingSearch) {
  const std::vector<std::string> atoms = {"a", "b", "/", "*", "?", "[", "]", "!", "-"};
  const std::vector<std::string> letters = {"a", "b", "/", "-", "]"};
  std::vector<std::string> patterns = {""}, texts = {""};
  for (int len = 0, from = 0; len < 4; ++len) {
    const int to = static_cast<int>(patterns.size());
    for (int i = from; i < to; ++i)
      for (const auto& a : atoms) patterns.push_back(patterns[i] + a);
    from = to;
  }
  for (int len = 0, from = 0; len < 3; ++len) {
    const int to = static_cast<int>(texts.size());
    for (int i = from; i < to; ++i)
      for (const auto& l : letters) texts.push_back(texts[i] + l);
    from = to;
  }
  std::vector<std::vector<char32_t>> decoded;
  for (const auto& t : texts) decoded.push_back(glob_chars(t));
  int disagreements = 0;
  for (const auto& p : patterns) {
    const auto pc = glob_chars(p);
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (glob_match(pc, decoded[i]) != reference(pc, decoded[i]) && ++disagreements < 10)
        ADD_FAILURE() << "pattern " << p << " text " << texts[i];
  }
  EXPECT_EQ(disagreements, 0);
}

// A backtracking search would take far too long here; this one finishes.
TEST(Glob, ManyStarsAgainstLongText) {
  std::string pattern;
  for (int i = 0; i < 16; ++i) pattern += "*a**";
  const std::string text(4096, 'a');
  EXPECT_FALSE(Glob{pattern + "b"}.matches(text));
  EXPECT_TRUE(Glob{pattern}.matches(text));
}

TEST(Glob, JsonIsAPlainString) {
  EXPECT_EQ(json::write_compact(Glob{"src/**"}), R"("src/**")");
  EXPECT_EQ(json::read<Glob>(R"("")").value(), Glob{""});
  EXPECT_FALSE(json::read<Glob>("1").has_value());
}

}  // namespace
}  // namespace kavo::domain
