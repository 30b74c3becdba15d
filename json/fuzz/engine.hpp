// The mutation fuzzer that every layer's fuzz target shares. A target is an
// executable of this engine and one or more shapes files; each registers
// the record shapes that every input is read as, and seed documents:
//
//   void shapes(const fuzz::Input& in) {
//     in.check<AgentProfile>("AgentProfile");
//     in.check<std::vector<Skill>>("vector<Skill>");
//   }
//   const char* const kSeeds[] = {R"({"name":"a"})"};
//   const fuzz::Registration kShapes(shapes, kSeeds);
//
// Every input goes to json::parse, to json::read of each shape and to
// json::read_tree of the parsed tree. A value read successfully must write
// and read back to an equal value, and writing it again must give the same
// text. Any broken check aborts, after saving the input to
// <program>_crash.json in the working folder; so does a sanitizer report.
//
//   <program> <seconds> [seed] [corpus-dir]   fuzz for that long
//   <program> --run FILE...                    replay inputs
//   <program> --minimize FILE                  shrink a failing input
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace kavo::fuzz {

// --------------------------------------------------------------- equality

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

// A record whose schema is in sight (declared codecs hide theirs).
template <class T>
concept Record = !json::HasDeclaredCodec<T> && json::HasSchema<T> && requires {
  std::decay_t<decltype(json::schema_of<T>)>::kFields;
};

// Equal as their text is: an integer holds its value whichever sign kind
// the reader gave it, since the written text cannot tell them apart.
bool same_value(const json::Value& a, const json::Value& b);

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, json::Value>) {
    return same_value(a, b);
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i->first != j->first || !same(i->second, j->second)) return false;
    return true;
  } else if constexpr (IsVariant<T>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) { return same(x, std::get<std::decay_t<decltype(x)>>(b)); }, a);
  } else if constexpr (Record<T>) {
    bool eq = true;
    json::detail::for_each_field(json::schema_of<T>.fields, [&](const auto& f, auto) {
      eq = eq && same(a.*(f.member), b.*(f.member));
    });
    return eq;
  } else if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return json::write_compact(a) == json::write_compact(b);
  }
}

// -------------------------------------------------------- failure reports

extern std::string g_input;  // the input under test, saved when the process dies
extern std::string g_name;   // the program's name, in reports

std::string escaped(std::string_view s, std::size_t limit = 400, bool lines = false);
[[noreturn]] void broken(std::string_view shape, std::string_view what, std::string_view detail);

// ------------------------------------------------------------ the checks

struct Stats {
  std::map<std::string, std::uint64_t> reads_ok;
  std::uint64_t tree_only_ok = 0;  // text refused what the tree form accepted
  std::uint64_t text_only_ok = 0;  // the tree form refused what text accepted
  std::vector<std::string> text_only_samples;
  std::vector<std::string> tree_only_samples;
};
extern Stats g_stats;

// An outcome per shape, to judge whether an input found something new,
// and the telling shapes that read it.
extern std::vector<std::string> g_outcomes;
extern std::vector<std::string_view> g_read_as;

// A text with the contents of strings and quoted names dropped and digits
// merged, so that outcomes differing only in data count as one.
std::string outline(std::string_view text);

void check_error(std::string_view shape, std::string_view text, const json::Error& e);

template <class T>
void round_trip(std::string_view shape, const T& v, std::string_view source) {
  for (json::Style style : {json::Style::Pretty, json::Style::Compact}) {
    const std::string text = json::write(v, style);
    auto back = json::read<T>(text);
    if (!back)
      broken(shape, "written value does not read back",
             fmt::format("from {}: {}\n  written: {}", source, back.error().text(), text));
    if (!same(*back, v))
      broken(shape, "written value reads back different",
             fmt::format("from {}\n  written: {}", source, text));
    const std::string again = json::write(*back, style);
    if (again != text)
      broken(shape, "writing again gives other text",
             fmt::format("from {}\n  first:  {}\n  second: {}", source, text, again));
  }
}

// Whether the writer can put a value back as it is: infinity is written as
// null. Nothing the reader accepts may be infinite, a float field included.
template <class T>
bool writable(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v);
  } else if constexpr (IsVector<T>::value) {
    return std::all_of(v.begin(), v.end(), [](const auto& e) { return writable(e); });
  } else {
    return true;
  }
}

// The reader's quick paths agree with the rules' step-by-step reading
// alone: the same value, or the same message at the same place.
template <class T>
void check_exact(std::string_view shape, std::string_view text,
                 const std::expected<T, json::Error>& quick) {
  json::TextReader in(text, json::TextReader::Reading::Exact);
  T exact{};
  const bool ok = json::Codec<T>::read(in, exact) && in.finish();
  if (ok != quick.has_value())
    broken(shape, "quick and exact readings disagree on success",
           ok ? quick.error().text() : in.error().text());
  if (ok && !same(exact, *quick))
    broken(shape, "quick and exact readings read different values", "");
  if (!ok && !(in.error() == quick.error()))
    broken(shape, "quick and exact readings fail differently",
           fmt::format("quick: {}\n  exact: {}", quick.error().text(), in.error().text()));
}

// `telling`: a shape that few texts fit, so that a read says the input is
// worth mutating further (any object is a Polygon, any array of numbers a
// vector<f32>).
template <class T>
void check_shape(std::string_view shape, std::string_view text,
                 const std::expected<json::Value, json::Error>& tree, bool telling = true) {
  auto r = json::read<T>(text);
  check_exact(shape, text, r);
  if (r) {
    ++g_stats.reads_ok[std::string(shape)];
    if (telling) g_read_as.push_back(shape);
    if (!writable(*r)) broken(shape, "read a value that cannot be written back", "");
    round_trip(shape, *r, "text");
    g_outcomes.push_back("ok " + outline(json::write_compact(*r)));
  } else {
    check_error(shape, text, r.error());
    g_outcomes.push_back(outline(r.error().message));
  }
  if (!tree) return;
  auto t = json::read_tree<T>(*tree);
  if (t) {
    if (!writable(*t)) broken(shape, "read a tree value that cannot be written back", "");
    round_trip(shape, *t, "tree");
    if (r && !same(*r, *t)) broken(shape, "text and tree read different values", "");
    if (!r) {
      ++g_stats.tree_only_ok;
      if (g_stats.tree_only_samples.size() < 5)
        g_stats.tree_only_samples.push_back(
            fmt::format("{}: {} <- {}", shape, r.error().message, escaped(text, 200)));
    }
  } else {
    if (t.error().has_position()) broken(shape, "tree error with a position", t.error().text());
    if (r) {
      ++g_stats.text_only_ok;
      if (g_stats.text_only_samples.size() < 5)
        g_stats.text_only_samples.push_back(
            fmt::format("{}: {} <- {}", shape, t.error().message, escaped(text, 200)));
    }
  }
}

// ------------------------------------------------------------ registration

// One input, as text and as the tree it parses to, for a shapes file to
// read as its records.
class Input {
 public:
  Input(std::string_view text, const std::expected<json::Value, json::Error>& tree)
      : text_(text), tree_(tree) {}

  // `telling`: a shape that few texts fit, so that a read says the input
  // is worth mutating further.
  template <class T>
  void check(std::string_view shape, bool telling = true) const {
    check_shape<T>(shape, text_, tree_, telling);
  }

  // The input itself, for shapes that are more than a read.
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  const std::expected<json::Value, json::Error>& tree_;
};

using ShapesFn = void (*)(const Input&);

// Registers a shapes file's shapes and seeds, as a namespace-scope object.
struct Registration {
  Registration(ShapesFn shapes, std::span<const char* const> seeds);
};

}  // namespace kavo::fuzz
