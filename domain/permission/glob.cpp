#include "domain/permission/glob.hpp"

#include <cstddef>
#include <cstdint>

#include "base/utf8.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

constexpr auto json_schema(json::Tag<Glob>) { return json::wrapper(&Glob::pattern); }
KAVO_JSON_DEFINE(Glob)

std::vector<char32_t> glob_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar d = decode_utf8(text, i);
    // A genuine U+FFFD takes three bytes; one byte means a malformed one.
    if (d.value == kReplacementChar && d.length == 1)
      out.push_back(0x110000 + static_cast<unsigned char>(text[i]));
    else
      out.push_back(d.value);
    i += d.length;
  }
  return out;
}

namespace {

// One element of a pattern. A class keeps its members as [first, last]
// ranges; a single member is a range of one.
struct Element {
  enum class Kind : std::uint8_t { Literal, Star, DoubleStar, One, Class };
  Kind kind = Kind::Literal;
  char32_t literal = 0;
  bool negated = false;
  std::size_t first_range = 0, range_count = 0;
};

struct Range {
  char32_t first, last;
};

struct Compiled {
  std::vector<Element> elements;
  std::vector<Range> ranges;
};

// Reads the class that opens at `open` (a `[`); answers the index after its
// closing `]`, or 0 when none follows and the `[` is an ordinary character.
std::size_t read_class(std::span<const char32_t> p, std::size_t open, Compiled& c) {
  std::size_t i = open + 1;
  Element e{Element::Kind::Class};
  if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
    e.negated = true;
    ++i;
  }
  const std::size_t body = i;
  // A `]` in the first place is a member.
  std::size_t close = body < p.size() && p[body] == U']' ? body + 1 : body;
  while (close < p.size() && p[close] != U']') ++close;
  if (close >= p.size()) return 0;
  e.first_range = c.ranges.size();
  for (std::size_t j = body; j < close;) {
    if (j + 2 < close && p[j + 1] == U'-') {
      c.ranges.push_back({p[j], p[j + 2]});
      j += 3;
    } else {
      c.ranges.push_back({p[j], p[j]});
      ++j;
    }
  }
  e.range_count = c.ranges.size() - e.first_range;
  c.elements.push_back(e);
  return close + 1;
}

Compiled compile(std::span<const char32_t> p) {
  Compiled c;
  for (std::size_t i = 0; i < p.size();) {
    const char32_t ch = p[i];
    if (ch == U'*') {
      if (i + 1 < p.size() && p[i + 1] == U'*') {
        c.elements.push_back({Element::Kind::DoubleStar});
        i += 2;
      } else {
        c.elements.push_back({Element::Kind::Star});
        ++i;
      }
    } else if (ch == U'?') {
      c.elements.push_back({Element::Kind::One});
      ++i;
    } else if (ch == U'[') {
      if (const std::size_t next = read_class(p, i, c); next != 0) {
        i = next;
      } else {
        c.elements.push_back({Element::Kind::Literal, ch});
        ++i;
      }
    } else {
      c.elements.push_back({Element::Kind::Literal, ch});
      ++i;
    }
  }
  return c;
}

bool in_class(const Compiled& c, const Element& e, char32_t ch) {
  bool member = false;
  for (std::size_t r = e.first_range; r < e.first_range + e.range_count; ++r)
    if (c.ranges[r].first <= ch && ch <= c.ranges[r].last) member = true;
  return member != e.negated;
}

}  // namespace

// The pattern as a chain of states, simulated over the text one character
// at a time: every way the backtracking search could be placed is kept in
// one set, so no choice is ever tried twice.
bool glob_match(std::span<const char32_t> pattern, std::span<const char32_t> text) {
  const Compiled c = compile(pattern);
  const std::size_t n = c.elements.size();
  std::vector<char> live(n + 1, 0), next(n + 1, 0);
  // Stars may match nothing, so a live star also makes the state after it live.
  auto close_over_stars = [&](std::vector<char>& set) {
    for (std::size_t s = 0; s < n; ++s)
      if (set[s] && (c.elements[s].kind == Element::Kind::Star ||
                     c.elements[s].kind == Element::Kind::DoubleStar))
        set[s + 1] = 1;
  };
  live[0] = 1;
  close_over_stars(live);
  for (const char32_t ch : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t s = 0; s < n; ++s) {
      if (!live[s]) continue;
      const Element& e = c.elements[s];
      switch (e.kind) {
        case Element::Kind::DoubleStar: next[s] = 1; break;
        case Element::Kind::Star:
          if (ch != U'/') next[s] = 1;
          break;
        case Element::Kind::One:
          if (ch != U'/') next[s + 1] = 1;
          break;
        case Element::Kind::Class:
          if (ch != U'/' && in_class(c, e, ch)) next[s + 1] = 1;
          break;
        case Element::Kind::Literal:
          if (ch == e.literal) next[s + 1] = 1;
          break;
      }
    }
    close_over_stars(next);
    for (const char v : next) any = any || v;
    if (!any) return false;
    live.swap(next);
  }
  return live[n] != 0;
}

bool Glob::matches(std::string_view text) const {
  const std::vector<char32_t> p = glob_chars(pattern);
  const std::vector<char32_t> t = glob_chars(text);
  return glob_match(p, t);
}

}  // namespace kavo::domain
