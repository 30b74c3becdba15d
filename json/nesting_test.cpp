// How the readers keep their place at each level: the text reader one bit
// per open level, in two words split at 64; the tree reader its first
// frames inline and the deeper ones apart. A level that takes another's
// place shows as an element taken without its comma, or a container read
// at the wrong level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

namespace json = kavo::json;

std::string wrap(int levels, const std::string& inner) {
  return std::string(static_cast<std::size_t>(levels), '[') + inner +
         std::string(static_cast<std::size_t>(levels), ']');
}

// A container at `outer` levels reads a first element that holds an empty
// container `gap` levels further in, then a second one, with or without
// its comma. The empty container marks its own level as having read
// nothing and never clears it: were that the outer level's place, the
// missing comma would pass.
TEST(Nesting, EachLevelKnowsWhetherItHasReadAnElement) {
  struct Case {
    int outer;
    int gap;
  };
  const Case cases[] = {{0, 0},  {62, 0}, {63, 0}, {64, 0}, {125, 0},
                        {0, 62}, {0, 63}, {0, 64}, {1, 63}, {60, 65}};
  for (const Case& c : cases) {
    const std::string empty = wrap(c.gap, "[]");
    const std::string arrays_ok = wrap(c.outer, "[" + empty + ",3]");
    const std::string arrays_bad = wrap(c.outer, "[" + empty + " 3]");
    const std::string objects_ok = wrap(c.outer, R"({"a":)" + empty + R"(,"b":3})");
    const std::string objects_bad = wrap(c.outer, R"({"a":)" + empty + R"( "b":3})");
    SCOPED_TRACE(arrays_bad);
    for (const std::string& doc : {arrays_ok, objects_ok}) {
      const auto tree = json::parse(doc);
      ASSERT_TRUE(tree.has_value()) << tree.error().text();
      EXPECT_EQ(json::write_compact(*tree), doc);
    }
    const auto arrays = json::parse(arrays_bad);
    ASSERT_FALSE(arrays.has_value());
    EXPECT_EQ(arrays.error().text(),
              "expected `,` or `]` at line 1 column " + std::to_string(c.outer + 2 * c.gap + 5));
    const auto objects = json::parse(objects_bad);
    ASSERT_FALSE(objects.has_value());
    EXPECT_EQ(objects.error().text(),
              "expected `,` or `}` at line 1 column " + std::to_string(c.outer + 2 * c.gap + 9));
  }
}

template <int N>
struct Nest {
  using type = std::vector<typename Nest<N - 1>::type>;
};
template <>
struct Nest<0> {
  using type = std::vector<int>;
};

// Two branches at every level, so the reader goes past its inline frames
// and back many times over.
json::Value branches(int levels, const json::Value& leaf) {
  if (levels == 0) return leaf;
  const json::Value inner = branches(levels - 1, leaf);
  return json::Array{inner, inner};
}

// The tree with the last element of its last leaf replaced.
json::Value replace_last(const json::Value& tree, int levels, const json::Value& with) {
  json::Array items = tree.to_array();
  items.back() = levels == 0 ? with : replace_last(items.back(), levels - 1, with);
  return items;
}

TEST(Nesting, TreesAreReadAtAnyDepth) {
  constexpr int kLevels = 12;
  using Deep = Nest<kLevels>::type;
  const json::Value tree = branches(kLevels, json::Array{1, 2});
  const auto read = json::read_tree<Deep>(tree);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(json::write_compact(*read), json::write_compact(tree));

  // The last leaf is refused: reached through the same frames.
  const json::Value broken = replace_last(tree, kLevels, json::Value("x"));
  const auto refused = json::read_tree<Deep>(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), R"(invalid type: string "x", expected i32)");
}

}  // namespace
