// A mutation fuzzer for the JSON reader, standalone so that g++ builds it
// (our headers need a newer standard library than the clang here offers).
//
//   kavo_json_fuzz <seconds> [seed] [corpus-dir]   fuzz for that long
//   kavo_json_fuzz --run FILE...                    replay inputs
//   kavo_json_fuzz --minimize FILE                  shrink a failing input
//
// Every input goes to json::parse, to json::read of several record shapes
// and to json::read_tree of the parsed tree. A value read successfully must
// write and read back to an equal value, and writing it again must give the
// same text. Any broken check aborts, after saving the input to
// json_fuzz_crash.json in the working folder; so does a sanitizer report.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "json/json.hpp"

namespace kavo::json_fuzz {

// ------------------------------------------------------------ record shapes

enum class Color { Red, Green, Blue };
constexpr auto json_schema(json::Tag<Color>) {
  return json::names<Color>({{Color::Red, "red"}, {Color::Green, "green"}, {Color::Blue, "blue"}});
}

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
constexpr auto json_schema(json::Tag<Point>) {
  return json::record<Point>("Point", json::required("x", &Point::x),
                             json::required("y", &Point::y));
}

struct Circle {
  Point center;
  double radius = 0;
  std::optional<std::string> label;
};
constexpr auto json_schema(json::Tag<Circle>) {
  return json::record<Circle>("Circle", json::required("center", &Circle::center),
                              json::required("radius", &Circle::radius),
                              json::optional("label", &Circle::label, json::omit_absent));
}

struct Polygon {
  std::vector<Point> points;
  Color fill = Color::Red;
  json::Value meta;
};
constexpr auto json_schema(json::Tag<Polygon>) {
  return json::record<Polygon>("Polygon", json::defaulted("points", &Polygon::points),
                               json::defaulted("fill", &Polygon::fill),
                               json::defaulted("meta", &Polygon::meta));
}

using Shape = std::variant<Circle, Polygon>;
constexpr auto json_schema(json::Tag<Shape>) {
  return json::internally_tagged<Shape>("Shape", "kind", json::alternative<Circle>("circle"),
                                        json::alternative<Polygon>("polygon"));
}

struct Doc {
  std::uint32_t version = 0;
  std::string name;
  std::optional<std::string> note;
  std::optional<Uuid> owner;
  Color color = Color::Green;
  std::vector<Shape> shapes;
  std::vector<std::vector<std::int64_t>> grid;
  std::map<std::string, std::uint8_t> counts;
  json::Value extra;
  bool flag = false;
  double ratio = 0.5;
  std::int8_t small = 0;
  std::uint64_t big = 0;
  std::optional<Shape> focus;
};
constexpr auto json_schema(json::Tag<Doc>) {
  return json::record<Doc>(
      "Doc", json::required("version", &Doc::version), json::required("name", &Doc::name),
      json::optional("note", &Doc::note, json::omit_absent), json::optional("owner", &Doc::owner),
      json::defaulted("color", &Doc::color), json::defaulted("shapes", &Doc::shapes),
      json::defaulted("grid", &Doc::grid), json::defaulted("counts", &Doc::counts),
      json::defaulted("extra", &Doc::extra), json::defaulted("flag", &Doc::flag),
      json::defaulted("ratio", &Doc::ratio), json::defaulted("small", &Doc::small),
      json::defaulted("big", &Doc::big), json::optional("focus", &Doc::focus));
}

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

template <class T>
concept Record = json::HasSchema<T> && requires {
  std::decay_t<decltype(json::schema_of<T>)>::kFields;
};

// Equal as their text is: an integer holds its value whichever sign kind
// the reader gave it, since the written text cannot tell them apart.
bool same_value(const json::Value& a, const json::Value& b) {
  using K = json::Value::Kind;
  auto integral = [](const json::Value& v) {
    return v.kind() == K::Unsigned || v.kind() == K::Signed;
  };
  if (integral(a) && integral(b)) {
    auto wide = [](const json::Value& v) -> __int128 {
      return v.kind() == K::Unsigned ? static_cast<__int128>(v.as_unsigned())
                                     : static_cast<__int128>(v.as_signed());
    };
    return wide(a) == wide(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Array: {
      const auto &x = a.as_array(), &y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_value(x[i], y[i])) return false;
      return true;
    }
    case K::Object: {
      const auto &x = a.as_object(), &y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].first != y[i].first || !same_value(x[i].second, y[i].second)) return false;
      return true;
    }
    default: return a == b;
  }
}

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
  } else {
    return a == b;
  }
}

// -------------------------------------------------------- failure reports

std::string g_input;  // the input under test, saved when the process dies
const char* g_crash_path = "json_fuzz_crash.json";
bool g_quiet = false;

extern "C" void save_input() {
  if (g_crash_path == nullptr) return;
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_input.size()) {
    const ssize_t n = ::write(fd, g_input.data() + done, g_input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

extern "C" void on_signal(int sig) {
  save_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string escaped(std::string_view s, std::size_t limit = 400, bool lines = false) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (lines && c == '\n') {
      out += "\n  ";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > limit) out += "...";
  return out;
}

[[noreturn]] void broken(std::string_view shape, std::string_view what, std::string_view detail) {
  save_input();
  if (!g_quiet) {
    std::fprintf(stderr, "json_fuzz: %.*s: %.*s\n  input (%zu bytes): %s\n  %s\n",
                 static_cast<int>(shape.size()), shape.data(), static_cast<int>(what.size()),
                 what.data(), g_input.size(), escaped(g_input).c_str(),
                 escaped(detail, 2000, true).c_str());
    if (g_crash_path != nullptr) std::fprintf(stderr, "  saved to %s\n", g_crash_path);
  }
  std::abort();
}

// ------------------------------------------------------------ the checks

struct Stats {
  std::map<std::string, std::uint64_t> reads_ok;
  std::uint64_t tree_only_ok = 0;  // text refused what the tree form accepted
  std::uint64_t text_only_ok = 0;  // the tree form refused what text accepted
  std::vector<std::string> text_only_samples;
  std::vector<std::string> tree_only_samples;
};
Stats g_stats;

// An outcome per shape, to judge whether an input found something new,
// and the telling shapes that read it.
std::vector<std::string> g_outcomes;
std::vector<std::string_view> g_read_as;

// A text with the contents of strings and quoted names dropped and digits
// merged, so that outcomes differing only in data count as one.
std::string outline(std::string_view text) {
  std::string out;
  char quote = 0;
  bool escape = false;
  for (char c : text) {
    if (quote != 0) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == quote) {
        quote = 0;
        out += c;
      }
      continue;
    }
    if (c == '"' || c == '`') {
      quote = c;
      out += c;
    } else if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += c;
    }
    if (out.size() >= 256) break;
  }
  return out;
}

void check_error(std::string_view shape, std::string_view text, const json::Error& e) {
  if (e.message.empty()) broken(shape, "error without a message", "");
  if (!e.has_position()) broken(shape, "text error without a position", e.message);
  const auto lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (e.line > lines || e.column > text.size())
    broken(shape, "error position outside the text", e.text());
  (void)e.text();
}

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

// `telling`: a shape that few texts fit, so that a read says the input is
// worth mutating further (any object is a Polygon, any array of numbers a
// vector<f32>).
template <class T>
void check_shape(std::string_view shape, std::string_view text,
                 const std::expected<json::Value, json::Error>& tree, bool telling = true) {
  auto r = json::read<T>(text);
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

void check_tree(std::string_view text, const std::expected<json::Value, json::Error>& tree) {
  if (!tree) {
    check_error("Value", text, tree.error());
    g_outcomes.push_back(outline(tree.error().message));
    return;
  }
  g_outcomes.push_back("ok " + outline(json::write_compact(*tree)));
  round_trip("Value", *tree, "parse");
  // The sorted form keeps, of a repeated key, the member read last.
  json::Value sorted = *tree;
  sorted.sort_keys();
  auto back = json::parse(json::write_sorted(*tree));
  if (!back || !same_value(*back, sorted))
    broken("Value", "sorted form does not read back as the sorted tree", json::write_sorted(*tree));
  // Reading the same text typed as a tree gives the same tree.
  auto typed = json::read<json::Value>(text);
  if (!typed || !same_value(*typed, *tree)) broken("Value", "read<Value> differs from parse", "");
}

void run_one(std::string_view input) {
  g_input.assign(input);
  // A buffer of exactly the input's size, so that reading one byte past the
  // end is a sanitizer report rather than a read of spare capacity.
  const std::unique_ptr<char[]> exact(new char[input.size()]);
  std::memcpy(exact.get(), input.data(), input.size());
  const std::string_view text(exact.get(), input.size());
  g_outcomes.clear();
  g_read_as.clear();
  const auto tree = json::parse(text);
  check_tree(text, tree);
  check_shape<Doc>("Doc", text, tree);
  check_shape<std::vector<Doc>>("vector<Doc>", text, tree);
  check_shape<Shape>("Shape", text, tree);
  check_shape<std::vector<std::optional<Shape>>>("vector<optional<Shape>>", text, tree);
  check_shape<Polygon>("Polygon", text, tree, false);
  check_shape<Point>("Point", text, tree);
  check_shape<Color>("Color", text, tree);
  check_shape<std::vector<Color>>("vector<Color>", text, tree);
  check_shape<std::vector<std::optional<Uuid>>>("vector<optional<Uuid>>", text, tree);
  check_shape<std::map<std::string, json::Value>>("map<string, Value>", text, tree, false);
  check_shape<std::vector<std::vector<std::int64_t>>>("vector<vector<i64>>", text, tree);
  check_shape<std::vector<float>>("vector<f32>", text, tree, false);
  check_shape<std::vector<std::uint16_t>>("vector<u16>", text, tree, false);
  check_shape<std::string>("string", text, tree, false);
}

// ---------------------------------------------------------------- seeds

const char* const kSeeds[] = {
    R"({"version":1,"name":"plain"})",
    R"([3,"array form",null,"0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6","blue",[],[[1,-2],[]],{"a":1},{"x":[1,2.5,"s"]},true,0.25,-128,18446744073709551615,null])",
    R"({"version":2,"name":"shapes","shapes":[{"kind":"circle","center":{"x":1,"y":2},"radius":1.5},{"points":[[0,0],{"x":1,"y":1}],"kind":"polygon","fill":"green","meta":{"k":[null,true]}}],"focus":{"radius":2,"kind":"circle","center":[3,4],"label":"tag"}})",
    R"({"version":3,"name":"esc \"q\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude80 caf\u00e9 日本","owner":"{0E2D7F8A-3B1C-4D5E-8F90-A1B2C3D4E5F6}","note":"line1\nline2"})",
    R"([0,-0,1,-1,1.5,-1.5e-7,1e13,1E+2,9223372036854775807,-9223372036854775808,-9223372036854775809,18446744073709551616,1e-400,0.1,123456789012345678901234567890])",
    R"(["0e2d7f8a3b1c4d5e8f90a1b2c3d4e5f6","urn:uuid:0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6",null,"0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f"])",
    R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
    R"({"version":1,"name":"n","skip":{"a":{"b":[{"c":[[[[[[[[[[]]]]]]]]]]}]}},"extra":{"a":{"a":{"a":{"a":{"a":{}}}}}}})",
    R"({"red":null})",
    R"(["green","blue",{"red":null}])",
    R"({"x":-2147483648,"y":2147483647})",
    R"({"a":1,"a":2,"b":[],"c":{}})",
    R"({"kind":"polygon","points":[],"meta":[1,{"z":null}]})",
    R"(["circle",[1,2],3.0])",
    R"("\u0000\u001f\ud800\udc00 ascii")",
    R"([1.0,3.4028235e38,1e39,-1e-46])",
    R"({"version":1,"name":"d","counts":{"a":1,"b":255,"a":3},"grid":[[0],[-1,2]],"small":-5,"big":42,"flag":true,"ratio":1e300})",
};

std::vector<std::string> load_corpus(const char* dir) {
  std::vector<std::string> corpus(std::begin(kSeeds), std::end(kSeeds));
  if (dir == nullptr) return corpus;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

// -------------------------------------------------------------- mutation

using Rng = std::mt19937_64;

const char kBytes[] =
    "{}[]\",:\\/0123456789-+.eEtfnu \n\t\r\x00\x01\x1f\x7f\x80\xbf\xc0\xc3\xe0\xed\xef\xf0\xf4\xff";
const char* const kTokens[] = {"null",
                               "true",
                               "false",
                               "-0",
                               "0",
                               "-1",
                               "1.5",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "18446744073709551615",
                               "18446744073709551616",
                               "9223372036854775808",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "4294967296",
                               "65536",
                               "256",
                               "-129",
                               "3.4028236e38",
                               "\"\"",
                               "\"\\u0000\"",
                               "\"\\ud800\"",
                               "\"\\udc00\"",
                               "\"\\ud83d\\ude80\"",
                               "\"\\uD834\\uDD1E\"",
                               "\"\\x\"",
                               "\"\\u12\"",
                               "\"caf\xc3\xa9\"",
                               "\"\xed\xa0\x80\"",
                               "\"\xf4\x90\x80\x80\"",
                               "\"\xc0\xaf\"",
                               "\"kind\"",
                               "\"version\"",
                               "\"name\"",
                               "\"shapes\"",
                               "\"circle\"",
                               "\"polygon\"",
                               "\"red\"",
                               "\"green\"",
                               "\"blue\"",
                               "\"purple\"",
                               "\"center\"",
                               "\"radius\"",
                               "\"points\"",
                               "\"meta\"",
                               "\"extra\"",
                               "\"focus\"",
                               "\"owner\"",
                               "\"x\"",
                               "\"y\"",
                               "\"0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6\"",
                               "\"0E2D7F8A3B1C4D5E8F90A1B2C3D4E5F6\"",
                               "\"urn:uuid:0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6\"",
                               "\"0e2d7f8a-3b1c-4d5e-8f90a1b2c3d4e5f6\"",
                               "{}",
                               "[]",
                               "[[]]",
                               "{\"kind\":\"circle\"}",
                               "{\"red\":null}",
                               "{\"red\":{}}",
                               ",",
                               ":",
                               "\"k\":",
                               "\"kind\":0",
                               "\"kind\":1"};

std::size_t pick(Rng& rng, std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
}

std::size_t span_len(Rng& rng) {
  switch (rng() % 4) {
    case 0: return 1;
    case 1: return 1 + pick(rng, 4);
    case 2: return 1 + pick(rng, 16);
    default: return 1 + pick(rng, 128);
  }
}

std::string mutate(std::string s, Rng& rng, const std::vector<std::string>& corpus) {
  const int rounds = rng() % 2 ? 1 : 2 + static_cast<int>(rng() % (rng() % 4 == 0 ? 12 : 3));
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = pick(rng, s.size() + 1);
    switch (rng() % 12) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(rng, s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // overwrite with a telling byte
        if (!s.empty()) s[pick(rng, s.size())] = kBytes[pick(rng, sizeof kBytes - 1)];
        break;
      case 2:  // insert a byte
        s.insert(at, 1,
                 rng() % 2 ? kBytes[pick(rng, sizeof kBytes - 1)] : static_cast<char>(rng()));
        break;
      case 3:  // delete a span
      case 4:
        if (!s.empty()) s.erase(pick(rng, s.size()), span_len(rng));
        break;
      case 5: {  // duplicate a span elsewhere
        if (s.empty()) break;
        const std::size_t from = pick(rng, s.size());
        const std::string part = s.substr(from, span_len(rng));
        s.insert(pick(rng, s.size() + 1), part);
        break;
      }
      case 6: {  // splice in a span of another input
        const std::string& other = corpus[pick(rng, corpus.size())];
        if (other.empty()) break;
        const std::size_t from = pick(rng, other.size());
        const std::string part = other.substr(from, span_len(rng) * 2);
        if (rng() % 2 && !s.empty())
          s.replace(pick(rng, s.size()), span_len(rng), part);
        else
          s.insert(at, part);
        break;
      }
      case 7: {  // repeat a bracket
        std::vector<std::size_t> brackets;
        for (std::size_t i = 0; i < s.size(); ++i)
          if (std::strchr("[]{}", s[i]) != nullptr && s[i] != '\0') brackets.push_back(i);
        if (brackets.empty()) break;
        const std::size_t i = brackets[pick(rng, brackets.size())];
        s.insert(i, rng() % 4 == 0 ? 100 + pick(rng, 200) : 1 + pick(rng, 3), s[i]);
        break;
      }
      case 8: {  // wrap a span in nested arrays or objects
        const std::size_t end = std::min(s.size(), at + span_len(rng) * 4);
        const std::size_t depth = rng() % 4 == 0 ? 120 + pick(rng, 20) : 1 + pick(rng, 3);
        const bool object = rng() % 2;
        std::string open, close;
        for (std::size_t d = 0; d < depth; ++d) {
          open += object ? "{\"a\":" : "[";
          close += object ? '}' : ']';
        }
        s.insert(end, close);
        s.insert(at, open);
        break;
      }
      case 9:  // insert a token
      case 10: s.insert(at, kTokens[pick(rng, std::size(kTokens))]); break;
      default: {  // replace a number by another
        std::size_t i = at;
        while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
        if (i >= s.size()) break;
        std::size_t j = i;
        while (j < s.size() && std::strchr("0123456789.eE+-", s[j]) != nullptr && s[j] != '\0') ++j;
        static const char* const kNumbers[] = {"0",
                                               "-0",
                                               "1",
                                               "255",
                                               "256",
                                               "-128",
                                               "-129",
                                               "65535",
                                               "65536",
                                               "2147483647",
                                               "2147483648",
                                               "4294967295",
                                               "4294967296",
                                               "1.0",
                                               "2.5e-3",
                                               "1e308",
                                               "1e309",
                                               "5e-324",
                                               "18446744073709551616"};
        s.replace(i, j - i, kNumbers[pick(rng, std::size(kNumbers))]);
        break;
      }
    }
    if (s.size() > (1u << 16)) s.resize(1u << 16);
  }
  return s;
}

// ------------------------------------------------------------ the modes

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "json_fuzz: cannot read %s\n", path);
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the input fails a check, run in a child so that failing is safe.
bool fails(const std::string& input) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    g_crash_path = nullptr;
    g_quiet = true;
    run_one(input);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int minimize(const char* path) {
  std::string s = read_file(path);
  if (!fails(s)) {
    std::fprintf(stderr, "json_fuzz: %s does not fail\n", path);
    return 1;
  }
  for (std::size_t chunk = std::max<std::size_t>(1, s.size() / 2);; chunk /= 2) {
    for (bool progress = true; progress;) {
      progress = false;
      // Small inputs try every offset, so a span need not be aligned.
      const std::size_t step = s.size() <= 256 ? 1 : chunk;
      for (std::size_t at = 0; at < s.size();) {
        std::string shorter = s;
        shorter.erase(at, chunk);
        if (fails(shorter)) {
          s = std::move(shorter);
          progress = true;
        } else {
          at += step;
        }
      }
    }
    if (chunk == 1) break;
  }
  const std::string out = std::string(path) + ".min";
  std::ofstream(out, std::ios::binary) << s;
  std::printf("minimal input (%zu bytes, in %s): %s\n", s.size(), out.c_str(), escaped(s).c_str());
  std::fflush(stdout);
  g_crash_path = nullptr;
  run_one(s);  // shows the report
  return 0;
}

int fuzz(double seconds, std::uint64_t seed, const char* corpus_dir) {
  Rng rng(seed);
  std::vector<std::string> corpus = load_corpus(corpus_dir);
  const std::size_t seeds = corpus.size();
  std::set<std::string> seen;
  // Inputs that some record shape read: mutating them reaches deeper.
  // One pool per shape, so that rarely fitting shapes get their share.
  std::map<std::string_view, std::vector<std::string>> readable;
  auto note = [&](const std::string& input) {
    bool fresh = false;
    for (std::size_t i = 0; i < g_outcomes.size(); ++i)
      fresh |= seen.insert(std::to_string(i) + ':' + g_outcomes[i]).second;
    if (!fresh) return;
    auto keep = [&](std::vector<std::string>& pool, std::size_t fixed) {
      if (pool.size() < 4096)
        pool.push_back(input);
      else
        pool[fixed + pick(rng, pool.size() - fixed)] = input;
    };
    keep(corpus, seeds);
    for (std::string_view shape : g_read_as) keep(readable[shape], 0);
  };
  for (std::size_t i = 0; i < seeds; ++i) {
    const std::string input = corpus[i];
    run_one(input);
    note(input);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (runs % 64 != 0 || std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string>* pool = &corpus;
    if (!readable.empty() && rng() % 2)
      pool = &std::next(readable.begin(), static_cast<long>(pick(rng, readable.size())))->second;
    const std::string input = mutate((*pool)[pick(rng, pool->size())], rng, corpus);
    run_one(input);
    note(input);
    ++runs;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("json_fuzz: %llu inputs in %.1f s (seed %llu), corpus %zu, outcomes %zu\n",
              static_cast<unsigned long long>(runs), took, static_cast<unsigned long long>(seed),
              corpus.size(), seen.size());
  for (const auto& [shape, n] : g_stats.reads_ok)
    std::printf("  read ok %-26s %llu\n", shape.c_str(), static_cast<unsigned long long>(n));
  std::printf("  tree accepted, text refused: %llu; text accepted, tree refused: %llu\n",
              static_cast<unsigned long long>(g_stats.tree_only_ok),
              static_cast<unsigned long long>(g_stats.text_only_ok));
  for (const auto& s : g_stats.tree_only_samples) std::printf("    tree only: %s\n", s.c_str());
  for (const auto& s : g_stats.text_only_samples) std::printf("    text only: %s\n", s.c_str());
  return 0;
}

}  // namespace kavo::json_fuzz

int main(int argc, char** argv) {
  using namespace kavo::json_fuzz;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(save_input);
#endif
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_signal);

  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--run") {
    for (int i = 2; i < argc; ++i) run_one(read_file(argv[i]));
    std::printf("json_fuzz: %d input(s) passed\n", argc - 2);
    return 0;
  }
  if (mode == "--minimize" && argc == 3) return minimize(argv[2]);
  if (argc < 2 || argc > 4 || mode.starts_with("-")) {
    std::fprintf(stderr,
                 "usage: %s <seconds> [seed] [corpus-dir]\n"
                 "       %s --run FILE...\n"
                 "       %s --minimize FILE\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const double seconds = std::strtod(argv[1], nullptr);
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  return fuzz(seconds, seed, argc > 3 ? argv[3] : nullptr);
}
