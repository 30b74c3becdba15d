// Path globs and glob command matchers. `**` crosses `/`; `*`, `?` and
// character classes never match `/`. Matching is anchored at both ends,
// case-sensitive, and compares code points; there is no escape character.
//
//   Glob{"src/**/*.rs"}.matches("src/a/b/main.rs");   // true
//
// Any text is a pattern. The matcher runs in time bounded by pattern length
// times text length, however many stars a pattern holds.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/declare.hpp"

namespace kavo::domain {

struct Glob {
  std::string pattern;

  // Whether the whole text matches the whole pattern.
  bool matches(std::string_view text) const;

  friend bool operator==(const Glob&, const Glob&) = default;
};

// The code points of a text. A malformed byte becomes a value above the
// Unicode range of its own, so that it equals only the same byte.
std::vector<char32_t> glob_chars(std::string_view text);

// The matcher behind `Glob::matches`, over decoded characters.
bool glob_match(std::span<const char32_t> pattern, std::span<const char32_t> text);

KAVO_JSON_CODEC(Glob);

}  // namespace kavo::domain
