#include "json/value.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace kavo::json {
namespace {

Value tree(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

// One value of every kind, strings on both sides of the inline length.
std::vector<Value> every_kind() {
  return {Value(),
          Value(true),
          Value(std::uint64_t{7}),
          Value(std::int64_t{-7}),
          Value(1.5),
          Value("short"),
          Value(std::string(100, 'x')),
          tree(R"([1,"two",[3]])"),
          tree(R"({"a":{"b":[null,"long string past the inline bytes"]},"a":2})")};
}

TEST(Value, MovingLeavesTheSourceNullAndTheTargetEqualToIt) {
  for (const Value& original : every_kind()) {
    SCOPED_TRACE(write_compact(original));
    Value source = original;
    Value moved(std::move(source));
    EXPECT_TRUE(source.is_null());
    EXPECT_EQ(moved, original);
    // Onto a target of every kind, each of which is released.
    for (const Value& before : every_kind()) {
      Value target = before;
      Value from = original;
      target = std::move(from);
      EXPECT_TRUE(from.is_null());
      EXPECT_EQ(target, original);
      Value& same = target;
      target = std::move(same);
      EXPECT_EQ(target, original);
    }
  }
}

TEST(Value, CopiesShareNothing) {
  const char* text =
      R"({"name":"a name longer than sixteen","list":[1,"x"],"name":"again, past the inline bytes"})";
  auto original = std::make_unique<Value>(tree(text));
  Value copy = *original;
  Value assigned;
  assigned = *original;
  copy.sort_keys();
  EXPECT_EQ(*original, tree(text));
  // The copies outlive the tree they were taken from.
  original.reset();
  EXPECT_EQ(copy, tree(R"({"list":[1,"x"],"name":"again, past the inline bytes"})"));
  EXPECT_EQ(assigned, tree(text));
}

// A tree put together in the builders from read trees and made values,
// changed through its builders' form and sorted: every block is released
// once (the sanitizer sees the rest).
TEST(Value, BuiltTreesHoldReadOnesAndChangeThroughTheirBuilders) {
  Value built(Object{{"zeta", tree(R"({"b":[1,"a string past the inline bytes"],"a":null})")},
                     {"alpha", Value(Array{Value(std::string(40, 'y')), tree("[true]")})},
                     {"zeta", Value("the last of a repeated key, kept")}});
  Object members = built.to_object();
  members.emplace_back("middle", Value(std::string(20, 'm')));
  members[1].second = Value(Array{});
  Value changed(std::move(members));
  changed.sort_keys();
  EXPECT_EQ(
      changed,
      tree(
          R"({"alpha":[],"middle":"mmmmmmmmmmmmmmmmmmmm","zeta":"the last of a repeated key, kept"})"));
  built.sort_keys();
  EXPECT_EQ(
      write_compact(built),
      R"({"alpha":["yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",[true]],"zeta":"the last of a repeated key, kept"})");
  EXPECT_EQ(*built.find("zeta"), Value("the last of a repeated key, kept"));
}

// Small objects are sorted in place, large ones through an order: both
// keep the member read last where a key repeats.
TEST(Value, SortingKeepsTheLastOfARepeatedKey) {
  for (const int count : {5, 40}) {
    SCOPED_TRACE(count);
    Object members;
    for (int i = count - 1; i >= 0; --i)
      members.emplace_back("k" + std::to_string(100 + i),
                           Value(std::string(20, 'a') + std::to_string(i)));
    members.emplace_back("k100", Value("the last one, past the inline bytes"));
    Value v(std::move(members));
    v.sort_keys();
    ASSERT_EQ(v.as_object().size(), static_cast<std::size_t>(count));
    EXPECT_EQ(v.as_object().front().first, "k100");
    EXPECT_EQ(v.as_object().front().second, Value("the last one, past the inline bytes"));
    for (std::size_t i = 1; i < v.as_object().size(); ++i)
      EXPECT_LT(v.as_object()[i - 1].first, v.as_object()[i].first);
  }
}

// A read tree spans chunks of every size: entries past the first chunk, a
// string longer than the largest one.
TEST(Value, LargeReadTreesKeepEveryEntry) {
  Array items;
  for (int i = 0; i < 20000; ++i)
    items.emplace_back(Object{{"index", i}, {"name", Value("entry number " + std::to_string(i))}});
  items.emplace_back(std::string(3 << 20, 'z'));
  const Value made(std::move(items));
  const std::string text = write_compact(made);
  const Value read = tree(text);
  EXPECT_EQ(read, made);
  EXPECT_EQ(write_compact(read), text);
  const Value copy = read;
  EXPECT_EQ(copy.as_array()[19999].find("name")->as_string(), "entry number 19999");
}

TEST(Value, TakesAPartOfItself) {
  const struct {
    const char* text;
    void (*assign)(Value&);
    const char* expected;
  } cases[] = {
      {R"([1,["inner","strings past sixteen bytes"]])",
       [](Value& v) { v = std::move(v.as_array()[1]); },
       R"(["inner","strings past sixteen bytes"])"},
      {R"([1,["inner","strings past sixteen bytes"]])", [](Value& v) { v = v.as_array()[1]; },
       R"(["inner","strings past sixteen bytes"])"},
      {R"({"k":{"deep":"a string longer than the inline bytes"}})",
       [](Value& v) { v = std::move(v.as_object()[0].second.as_object()[0].second); },
       R"("a string longer than the inline bytes")"},
      {R"({"k":{"deep":[true]}})", [](Value& v) { v = v.as_object()[0].second; },
       R"({"deep":[true]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = tree(c.text);
    c.assign(v);
    EXPECT_EQ(v, tree(c.expected));
  }
}

}  // namespace
}  // namespace kavo::json
