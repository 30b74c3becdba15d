#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace {

namespace json = kavo::json;
using kavo::Uuid;
using testing::StartsWith;

constexpr std::string_view kRecordId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

Uuid id() { return *Uuid::parse(kRecordId); }

enum class Mode { Auto, Manual };
constexpr auto json_schema(json::Tag<Mode>) {
  return json::names<Mode>({{Mode::Auto, "auto"}, {Mode::Manual, "manual"}});
}

struct Circle {
  double radius = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};
constexpr auto json_schema(json::Tag<Circle>) {
  return json::record<Circle>("Circle", json::required("radius", &Circle::radius));
}

struct Rect {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// What a record's own validation returns: an error with a message.
struct Refusal {
  std::string text;
  std::string message() const { return text; }
};

std::expected<void, Refusal> check_rect(Rect& r) {
  if (r.w > 0 && r.h > 0) return {};
  return std::unexpected(Refusal{"a rectangle needs a positive size"});
}
constexpr auto json_schema(json::Tag<Rect>) {
  return json::record<Rect>("Rect", json::required("w", &Rect::w), json::required("h", &Rect::h))
      .checked(&check_rect);
}

using Shape = std::variant<Circle, Rect>;
constexpr auto json_schema(json::Tag<Shape>) {
  return json::internally_tagged<Shape>("Shape", "kind", json::alternative<Circle>("circle"),
                                        json::alternative<Rect>("rect"));
}

struct Pane {
  std::string title;
  std::optional<std::string> note = std::nullopt;
  std::optional<std::uint32_t> width = std::nullopt;
  std::vector<float> weights = {};
  bool pinned = false;
  friend bool operator==(const Pane&, const Pane&) = default;
};
constexpr auto json_schema(json::Tag<Pane>) {
  return json::record<Pane>(
      "Pane", json::required("title", &Pane::title),
      json::optional("note", &Pane::note, json::omit_absent), json::optional("width", &Pane::width),
      json::required("weights", &Pane::weights), json::defaulted("pinned", &Pane::pinned));
}

struct Layout {
  std::uint32_t version = 1;
  Uuid id;
  std::vector<Pane> panes;
  Mode mode = Mode::Auto;
  Shape shape;
  friend bool operator==(const Layout&, const Layout&) = default;
};
constexpr auto json_schema(json::Tag<Layout>) {
  return json::record<Layout>(
      "Layout", json::defaulted("version", &Layout::version), json::required("id", &Layout::id),
      json::required("panes", &Layout::panes), json::defaulted("mode", &Layout::mode),
      json::required("shape", &Layout::shape));
}

struct Stats {
  std::map<std::string, std::int64_t> counters;
  std::uint64_t total = 0;
  double mean = 0;
  std::string label;
  friend bool operator==(const Stats&, const Stats&) = default;
};
constexpr auto json_schema(json::Tag<Stats>) {
  return json::record<Stats>(
      "Stats", json::required("counters", &Stats::counters), json::required("total", &Stats::total),
      json::required("mean", &Stats::mean), json::required("label", &Stats::label));
}

struct Range {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};
std::expected<void, Refusal> check_range(Range& r) {
  if (r.lo <= r.hi) return {};
  return std::unexpected(Refusal{"lo must not exceed hi"});
}
constexpr auto json_schema(json::Tag<Range>) {
  return json::record<Range>("Range", json::required("lo", &Range::lo),
                             json::required("hi", &Range::hi))
      .checked(&check_range);
}

Layout sample() {
  return Layout{
      .version = 1,
      .id = id(),
      .panes = {Pane{.title = "main", .weights = {0.5f, 0.25f}, .pinned = true},
                Pane{.title = "side", .note = "n", .width = 80}},
      .mode = Mode::Manual,
      .shape = Rect{2, 3},
  };
}

template <class T>
void expect_round_trip(const T& value) {
  for (auto style : {json::Style::Pretty, json::Style::Compact}) {
    const std::string text = json::write(value, style);
    SCOPED_TRACE(text);
    auto back = json::read<T>(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, value);
    EXPECT_EQ(json::write(*back, style), text);
  }
}

template <class T>
json::Error refusal(std::string_view doc) {
  auto got = json::read<T>(doc);
  return got ? json::Error{"accepted"} : got.error();
}

TEST(Record, RoundTripsThroughBothForms) {
  expect_round_trip(sample());
  Layout other = sample();
  other.version = 7;
  other.panes.clear();
  other.mode = Mode::Auto;
  other.shape = Circle{0.1 + 0.2};
  expect_round_trip(other);
  expect_round_trip(
      Pane{.title = "w",
           .weights = {0.1f, 1e13f, 1.5e-7f, 1e-6f, 1.0f / 3, std::numeric_limits<float>::max(),
                       std::numeric_limits<float>::denorm_min(), -2.0f}});
  expect_round_trip(Stats{
      .counters = {{"min", std::numeric_limits<std::int64_t>::min()},
                   {"max", std::numeric_limits<std::int64_t>::max()},
                   {"", 0}},
      .total = std::numeric_limits<std::uint64_t>::max(),
      .mean = 5e-324,
      .label = "tab\t \"q\" back\\ \x01\x1f\x7f / \xc3\xa9 \xf0\x9f\x98\x80",
  });
  expect_round_trip(std::vector<Shape>{Circle{1e300}, Rect{1, 1}});
}

TEST(Record, NegativeZeroWeightKeepsItsSign) {
  auto back = json::read<Pane>(json::write(Pane{.title = "z", .weights = {-0.0f}}));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->weights.size(), 1u);
  EXPECT_TRUE(std::signbit(back->weights[0]));
}

// A float field takes any number that rounds to a finite float. One that
// would round to infinity is refused: infinity is written as null, and the
// document would no longer read.
TEST(Record, FloatFieldsRefuseNumbersPastTheFloatRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const struct {
    std::string_view number;
    std::optional<float> value;  // none: refused
    std::string_view described = {};
  } cases[] = {
      {"1.5", 1.5f},
      {"1e-50", 0.0f},
      {"3.4028235e38", kMax},
      // The last double below half-way to the next power of two, and
      // half-way itself, which rounds to infinity.
      {"3.4028235677973362e38", kMax},
      {"-3.4028235677973362e38", -kMax},
      {"3.4028235677973366e38", std::nullopt, "floating point `3.4028235677973366e+38`"},
      {"-3.4028235677973366e38", std::nullopt, "floating point `-3.4028235677973366e+38`"},
      {"1e39", std::nullopt, "floating point `1e+39`"},
      {"-1e300", std::nullopt, "floating point `-1e+300`"},
      // An integer too long for 64 bits reads as a float.
      {"340282356779733661637539395458142568448", std::nullopt,
       "floating point `3.4028235677973366e+38`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string doc = R"({"title":"t","weights":[0.5,)" + std::string(c.number) + "]}";
    auto pane = json::read<Pane>(doc);
    auto alone = json::read<std::optional<float>>(c.number);
    auto tree = json::read_tree<float>(json::parse(c.number).value());
    if (c.value) {
      ASSERT_TRUE(pane.has_value()) << pane.error().text();
      EXPECT_EQ(pane->weights, (std::vector<float>{0.5f, *c.value}));
      ASSERT_TRUE(alone.has_value()) << alone.error().text();
      EXPECT_EQ(*alone, c.value);
      ASSERT_TRUE(tree.has_value()) << tree.error().text();
      EXPECT_EQ(*tree, *c.value);
      expect_round_trip(*pane);
      continue;
    }
    const std::string message =
        fmt::format("invalid value: {}, expected a finite f32", c.described);
    EXPECT_EQ(pane ? "accepted" : pane.error().text(),
              fmt::format("{} at line 1 column {}", message, doc.size() - 2));
    EXPECT_EQ(alone ? "accepted" : alone.error().text(),
              fmt::format("{} at line 1 column {}", message, c.number.size()));
    EXPECT_EQ(tree ? "accepted" : tree.error().text(), message);
    // A double field takes the same number.
    auto wide = json::read<Circle>(R"({"radius":)" + std::string(c.number) + "}");
    ASSERT_TRUE(wide.has_value()) << wide.error().text();
    EXPECT_EQ(wide->radius, json::parse(c.number).value().as_float());
  }
}

TEST(Record, PrettyForm) {
  EXPECT_EQ(json::write(sample()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
            "  \"panes\": [\n"
            "    {\n"
            "      \"title\": \"main\",\n"
            "      \"width\": null,\n"
            "      \"weights\": [\n"
            "        0.5,\n"
            "        0.25\n"
            "      ],\n"
            "      \"pinned\": true\n"
            "    },\n"
            "    {\n"
            "      \"title\": \"side\",\n"
            "      \"note\": \"n\",\n"
            "      \"width\": 80,\n"
            "      \"weights\": [],\n"
            "      \"pinned\": false\n"
            "    }\n"
            "  ],\n"
            "  \"mode\": \"manual\",\n"
            "  \"shape\": {\n"
            "    \"kind\": \"rect\",\n"
            "    \"w\": 2,\n"
            "    \"h\": 3\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::write(std::vector<Pane>{}), "[]");
}

TEST(Record, CompactForm) {
  EXPECT_EQ(json::write_compact(sample()),
            R"({"version":1,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","panes":[)"
            R"({"title":"main","width":null,"weights":[0.5,0.25],"pinned":true},)"
            R"({"title":"side","note":"n","width":80,"weights":[],"pinned":false}],)"
            R"("mode":"manual","shape":{"kind":"rect","w":2,"h":3}})");
}

TEST(Record, AnIdReadInAnyFormIsWrittenLowerCaseHyphenated) {
  for (std::string_view form :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(form);
    const std::string doc = R"({"id":")" + std::string(form) +
                            R"(","panes":[],"shape":{"kind":"circle","radius":1.5}})";
    auto layout = json::read<Layout>(doc);
    ASSERT_TRUE(layout.has_value()) << layout.error().text();
    EXPECT_EQ(layout->id, id());
    EXPECT_EQ(json::write_compact(*layout),
              R"({"version":1,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","panes":[],)"
              R"("mode":"auto","shape":{"kind":"circle","radius":1.5}})");
  }
}

TEST(Record, CheckedRecordsRefuseWhatTheirCheckRefuses) {
  EXPECT_TRUE(json::read<Range>(R"({"lo":1,"hi":2})").has_value());
  EXPECT_TRUE(json::read<Range>("[2,2]").has_value());
  const std::vector<json::Error> refusals = {
      refusal<Range>(R"({"lo":2,"hi":1})"),
      refusal<Range>("[2,1]"),
      refusal<std::vector<Range>>(R"([{"lo":0,"hi":0},[3,1]])"),
  };
  for (const json::Error& e : refusals) {
    EXPECT_EQ(e.message, "lo must not exceed hi");
    EXPECT_THAT(e.text(), StartsWith("lo must not exceed hi at line 1 column "));
  }
  // Inside a tagged union the check runs on the collected copy.
  auto shape = json::read<Shape>(R"({"w":0,"kind":"rect","h":1})");
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().message, "a rectangle needs a positive size");

  auto tree = json::read_tree<Range>(json::Object{{"lo", 5}, {"hi", 4}});
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().text(), "lo must not exceed hi");
}

// Names and tags are bound to their values, not to positions: declaring
// them in another order than the enumerators or alternatives changes only
// the order in which refusals list them.
enum class Level { Low, High, Mid };
constexpr auto json_schema(json::Tag<Level>) {
  return json::names<Level>({{Level::Mid, "mid"}, {Level::Low, "low"}, {Level::High, "high"}});
}
using Mark = std::variant<Rect, Circle>;
constexpr auto json_schema(json::Tag<Mark>) {
  return json::internally_tagged<Mark>("Mark", "kind", json::alternative<Circle>("circle"),
                                       json::alternative<Rect>("rect"));
}

TEST(Record, NamesAndTagsAreBoundToTheirValues) {
  EXPECT_EQ(json::read<Level>(R"("high")").value(), Level::High);
  EXPECT_EQ(json::write_compact(Level::Mid), R"("mid")");
  EXPECT_EQ(json::read<Level>(R"("x")").error().message,
            "unknown variant `x`, expected one of `mid`, `low`, `high`");

  EXPECT_EQ(json::write_compact(Mark{Circle{2}}), R"({"kind":"circle","radius":2.0})");
  EXPECT_EQ(json::read<Mark>(R"({"kind":"rect","w":1,"h":2})").value(), Mark(Rect{1, 2}));
  // Collected content may name an alternative by its position as declared.
  json::Value tree = json::Array{json::Value(std::uint64_t{0}), json::Value(2.5)};
  json::TreeReader collected(tree, true);
  Mark mark;
  ASSERT_TRUE(json::Codec<Mark>::read(collected, mark)) << collected.error().text();
  EXPECT_EQ(mark, Mark(Circle{2.5}));
}

}  // namespace
