#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace {

namespace json = kavo::json;
using json::Array;
using json::Object;
using json::Value;

struct Sample {
  std::string name;
  std::optional<float> weight;
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::int64_t> counts;
  kavo::Uuid id;
  Value extra;
};
constexpr auto json_schema(json::Tag<Sample>) {
  using R = Sample;
  return json::record<R>("Sample", json::required("name", &R::name),
                         json::optional("weight", &R::weight, json::omit_absent),
                         json::required("bytes", &R::bytes), json::required("counts", &R::counts),
                         json::required("id", &R::id), json::required("extra", &R::extra));
}

TEST(FormatFloat, ShortestTextOfAFloat) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    std::string_view out;
  } cases[] = {
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {0.25f, "0.25"},
      {1.0f / 3, "0.33333334"},
      {16777216.0f, "16777216.0"},
      // The nearest floats to 1e-6 and 1e13 lie just below them; the
      // notation follows the shortest text.
      {1e-6f, "0.000001"},
      {9e-7f, "9e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {inf, "null"},
      {-inf, "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json::format_float(c.in), c.out);
  }
}

TEST(FormatFloat, ShortestTextOfADouble) {
  const struct {
    double in;
    std::string_view out;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json::format_float(c.in), c.out);
  }
}

TEST(Writer, FloatsAreWrittenAtTheirOwnWidth) {
  EXPECT_EQ(json::write_compact(std::vector<float>{0.1f, 1e13f}), "[0.1,1e+13]");
  EXPECT_EQ(json::write_compact(std::vector<double>{0.1, 2.0}), "[0.1,2.0]");
}

TEST(Writer, EscapesStrings) {
  const struct {
    std::string_view in;
    testing::Matcher<const std::string&> out;
  } cases[] = {
      {"plain", testing::Eq(R"("plain")")},
      {"a\"b", testing::Eq(R"("a\"b")")},
      {"a\\b", testing::Eq(R"("a\\b")")},
      {"\n\r\t\b\f", testing::Eq(R"("\n\r\t\b\f")")},
      {"\x01", testing::Eq(R"("\u0001")")},
      {"\x1f", testing::AnyOf(R"("\u001f")", R"("\u001F")")},
      {std::string_view("\0", 1), testing::Eq(R"("\u0000")")},
      {"\xc3\xa9 \xf0\x9f\x98\x80", testing::Eq("\"\xc3\xa9 \xf0\x9f\x98\x80\"")},
      // Malformed UTF-8 (a stray continuation byte, a truncated sequence, an
      // encoded surrogate) would make the document unreadable: U+FFFD each.
      {"a\x80"
       "b",
       testing::Eq("\"a\xef\xbf\xbd"
                   "b\"")},
      {"\xc3", testing::Eq("\"\xef\xbf\xbd\"")},
      {"\xed\xa0\x80", testing::Eq("\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string quoted;
    json::append_quoted(quoted, c.in);
    EXPECT_THAT(quoted, c.out);
    EXPECT_THAT(json::write_compact(std::string(c.in)), c.out);
    EXPECT_TRUE(json::read<std::string>(quoted).has_value());
  }
}

// Plain text is passed over eight bytes at a time: a byte to escape or
// mend is found wherever it falls, at the start, end or middle of a block.
TEST(Writer, EscapesWhereverTheByteFalls) {
  const struct {
    std::string_view in;
    std::string_view out;
  } specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (const auto& sp : specials) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string in = plain.substr(0, at) + std::string(sp.in) + plain.substr(at);
      const std::string want =
          "\"" + plain.substr(0, at) + std::string(sp.out) + plain.substr(at) + "\"";
      SCOPED_TRACE(in);
      std::string quoted;
      json::append_quoted(quoted, in);
      EXPECT_EQ(quoted, want);
    }
  }
}

TEST(Writer, EveryByteBelowSpaceReadsBack) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  all += "\"\\/\x7f";
  auto back = json::read<std::string>(json::write_compact(all));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, all);
}

TEST(Writer, ValueTrees) {
  const Value tree = Object{
      {"n", nullptr},
      {"b", Array{true, false}},
      {"i", Array{Value(std::uint64_t{18446744073709551615u}), Value(std::int64_t{-1}), 0}},
      {"f", 1.5},
      {"s", "x"},
      {"e", Array{}},
      {"o", Object{{"k", Array{Array{}}}}},
  };
  EXPECT_EQ(json::write_compact(tree),
            R"({"n":null,"b":[true,false],"i":[18446744073709551615,-1,0],"f":1.5,"s":"x",)"
            R"("e":[],"o":{"k":[[]]}})");
  EXPECT_EQ(json::write(tree),
            "{\n"
            "  \"n\": null,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    false\n"
            "  ],\n"
            "  \"i\": [\n"
            "    18446744073709551615,\n"
            "    -1,\n"
            "    0\n"
            "  ],\n"
            "  \"f\": 1.5,\n"
            "  \"s\": \"x\",\n"
            "  \"e\": [],\n"
            "  \"o\": {\n"
            "    \"k\": [\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
}

// A value built in code may nest deeper than a document may: its tree is
// refused as its text would be.
TEST(ToValue, RefusesWhatItsTextWouldBeRefused) {
  Value deep = Array{};
  for (int level = 1; level < json::kMaxDepth; ++level) deep = Value(Array{deep});
  const auto at_limit = json::to_value(deep);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text();
  EXPECT_EQ(*at_limit, deep);

  const auto past = json::to_value(Value(Array{deep}));
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "recursion limit exceeded at line 1 column 128");
}

// The tree is built without its text, yet equals the text read back:
// malformed UTF-8 mended, floats by their shortest text, non-finite ones
// null, non-negative integers unsigned.
TEST(ToValue, EqualsItsCompactTextReadBack) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const kavo::Uuid id(
      kavo::Uuid::Bytes{0x12, 0x34, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});
  const struct {
    std::string_view label;
    Sample in;
  } cases[] = {
      {"plain", {"a", 0.5f, {0, 27, 255}, {{"k", -3}, {"j", 4}}, id, nullptr}},
      {"f32 by its shortest text", {"", 0.1f, {}, {}, id, Value(1e-7)}},
      {"largest f32", {"", std::numeric_limits<float>::max(), {}, {}, id, Value(-0.0)}},
      {"non-finite floats", {"", std::numeric_limits<float>::quiet_NaN(), {}, {}, id, Value(inf)}},
      {"malformed UTF-8 in values and keys",
       {"a\xff\xc3",
        std::nullopt,
        {},
        {{"\xe2\x82", 1}},
        id,
        Object{{"k\x80", Array{"\xed\xa0\x80", "\xf0\x9f\x98\x80"}}}}},
      {"control characters and escapes",
       {std::string("\0\x01\"\\\n\x7f", 7), std::nullopt, {}, {}, id, "\t"}},
      {"integers at their bounds",
       {"",
        std::nullopt,
        {},
        {{"min", INT64_MIN}, {"max", INT64_MAX}, {"zero", 0}},
        id,
        Array{Value(std::numeric_limits<std::uint64_t>::max()), Value(-1), Value(0.0)}}},
      {"repeated keys and empty containers",
       {"", std::nullopt, {}, {}, id, Object{{"k", Array{}}, {"k", Object{}}, {"", nullptr}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto built = json::to_value(c.in);
    const auto read = json::parse(json::write_compact(c.in));
    ASSERT_TRUE(built.has_value()) << built.error().text();
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*built, *read);
    EXPECT_EQ(json::write_compact(*built), json::write_compact(c.in));
    // Read back into the record, both give the same record.
    const auto from_tree = json::read_tree<Sample>(*built);
    const auto from_text = json::read<Sample>(json::write_compact(c.in));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text();
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    EXPECT_EQ(json::write_compact(*from_tree), json::write_compact(*from_text));
  }
}

TEST(WriteSorted, OrdersKeysByBytesAtEveryDepth) {
  const Value tree = Object{
      {"b", 1},
      {"aa", Object{{"z", 1}, {"y", Array{Object{{"q", 1}, {"p", 2}}}}}},
      {"a", Array{3, 1, 2}},
      {"B", nullptr},
      {"\xc3\xa9", 0},
  };
  EXPECT_EQ(json::write_sorted(tree),
            R"({"B":null,"a":[3,1,2],"aa":{"y":[{"p":2,"q":1}],"z":1},"b":1,)"
            "\"\xc3\xa9\":0}");
}

TEST(WriteSorted, KeepsTheLastOfARepeatedKey) {
  EXPECT_EQ(json::write_sorted(Object{{"k", 1}, {"j", 0}, {"k", 2}}), R"({"j":0,"k":2})");
  // A large object, sorted another way: the same rule.
  Object wide;
  std::map<std::string, int> last;
  for (int i = 0; i < 100; ++i) {
    const std::string key = "k" + std::to_string(i * 37 % 40);
    wide.emplace_back(key, i);
    last[key] = i;
  }
  std::string want = "{";
  for (const auto& [k, v] : last)
    want += (want.size() > 1 ? ",\"" : "\"") + k + "\":" + std::to_string(v);
  EXPECT_EQ(json::write_sorted(wide), want + "}");
}

namespace sorted {

// The sorted form as the tree gives it: the tree built, its keys sorted,
// the tree written.
template <class T>
std::optional<std::string> through_tree(const T& value) {
  auto tree = json::to_value(value);
  if (!tree) return std::nullopt;
  tree->sort_keys();
  return json::write_compact(*tree);
}

template <class T>
std::optional<std::string> in_one_pass(const T& value) {
  json::Writer w = json::Writer::sorted_builder();
  json::write(w, value);
  return w.take_sorted();
}

// Keys in every order, repeated keys near and far, keys that sort apart
// from their escaped text, keys mended alike, objects in arrays in objects.
TEST(SortedBuilder, WritesWhatTheSortedTreeWrites) {
  const kavo::Uuid id(
      kavo::Uuid::Bytes{0x12, 0x34, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});
  Object wide;
  for (int i = 0; i < 100; ++i) wide.emplace_back("k" + std::to_string(i * 37 % 40), i);
  const struct {
    std::string_view label;
    Value in;
  } trees[] = {
      {"scalar", Value(3)},
      {"empty object", Object{}},
      {"in order", Object{{"a", 1}, {"b", 2}}},
      {"reversed", Object{{"b", 2}, {"a", 1}}},
      {"repeated, kept last", Object{{"k", 1}, {"j", 0}, {"k", Object{{"z", 1}, {"y", 2}}}}},
      {"repeated in order", Object{{"a", 1}, {"a", 2}}},
      {"wide with repeats", wide},
      {"escaped keys sort by their bytes",
       Object{{"a\x7f", 1}, {"a\n", 2}, {"a\"", 3}, {"a", 4}, {"a\\", 5}, {"\xc3\xa9", 6}}},
      {"malformed keys mended to one", Object{{"k\xff", 1}, {"k\xfe", 2}, {"k\xef\xbf\xbd", 3}}},
      {"nested",
       Array{Object{{"b", Array{Object{{"d", 1}, {"c", Object{{"f", 1}, {"e", nullptr}}}}}},
                    {"a", Object{}}},
             Array{}, Object{{"y", 1.5}, {"x", Value(-0.0)}}}},
      {"floats and malformed strings", Object{{"f", 1e-7}, {"s", "a\xff\xc3"}, {"e", 1e300}}},
  };
  for (const auto& c : trees) {
    SCOPED_TRACE(c.label);
    const auto want = through_tree(c.in);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(in_one_pass(c.in), want);
  }
  const Sample record{"n\x80", 0.1f,
                      {1, 2},  {{"zz", -1}, {"aa", INT64_MIN}},
                      id,      Object{{"q", 1}, {"p", Array{Object{{"2", 0}, {"1", 0}}}}}};
  EXPECT_EQ(in_one_pass(record), through_tree(record));
  EXPECT_EQ(*in_one_pass(Value(Object{{"b", 2}, {"a", 1}, {"b", 3}})), R"({"a":1,"b":3})");
}

// Where the tree builder would build no tree, the sorted builder gives no
// text, and its caller falls back on the tree for the reason.
TEST(SortedBuilder, GivesNoTextWhereTheTreeBuilderGivesNoTree) {
  Value deep = Array{};
  for (int level = 1; level < json::kMaxDepth; ++level) deep = Value(Array{deep});
  EXPECT_EQ(in_one_pass(deep), through_tree(deep));
  EXPECT_EQ(in_one_pass(Value(Object{{"k", deep}})), std::nullopt);

  const struct {
    std::string_view label;
    void (*write)(json::Writer&);
  } broken[] = {
      {"nothing", [](json::Writer&) {}},
      {"two values", [](json::Writer& w) { w.null(), w.null(); }},
      {"a key outside an object",
       [](json::Writer& w) { w.begin_array(), w.key("k"), w.null(), w.end_array(); }},
      {"a value without its key",
       [](json::Writer& w) { w.begin_object(), w.null(), w.end_object(); }},
      {"a key without its value",
       [](json::Writer& w) { w.begin_object(), w.key("k"), w.end_object(); }},
      {"two keys", [](json::Writer& w) { w.begin_object(), w.key("a"), w.key("b"); }},
      {"closed as another kind", [](json::Writer& w) { w.begin_object(), w.end_array(); }},
      {"left open", [](json::Writer& w) { w.begin_array(), w.begin_object(), w.end_object(); }},
      {"closed twice", [](json::Writer& w) { w.begin_array(), w.end_array(), w.end_array(); }},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.label);
    json::Writer tree = json::Writer::tree_builder();
    c.write(tree);
    EXPECT_EQ(tree.take_tree(), std::nullopt);
    json::Writer text = json::Writer::sorted_builder();
    c.write(text);
    EXPECT_EQ(text.take_sorted(), std::nullopt);
  }
}

}  // namespace sorted

}  // namespace
