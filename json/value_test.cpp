#include "json/value.hpp"

#include <gtest/gtest.h>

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
  const Value original = tree(R"({"name":"a name longer than sixteen","list":[1,"x"]})");
  Value copy = original;
  copy.as_object()[0].second = Value("changed");
  copy.as_object()[1].second.as_array().emplace_back("more");
  Value assigned;
  assigned = original;
  assigned.as_object().clear();
  EXPECT_EQ(original, tree(R"({"name":"a name longer than sixteen","list":[1,"x"]})"));
  EXPECT_EQ(copy, tree(R"({"name":"changed","list":[1,"x","more"]})"));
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
