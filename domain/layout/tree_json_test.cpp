#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "domain/layout/tree.hpp"
#include "domain/layout/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain::layout {
namespace {

using namespace testing;

std::string tree_of(std::string_view node) {
  return ids(std::string(R"({"root":)") + std::string(node) + "}");
}
std::string typed(std::string_view type, std::string_view record) {
  return fmt::format(R"({{"type":"{}","node":{}}})", type, record);
}
// The same node with `node` before `type`, so that its record is held.
std::string held(std::string_view type, std::string_view record) {
  return fmt::format(R"({{"node":{},"type":"{}"}})", record, type);
}

std::string read_error(const std::string& text) {
  auto r = json::read<LayoutTree>(text);
  return r ? std::string("read without error") : r.error().message;
}

// A tree with every kind of node and every leaf field set.
LayoutTree full_tree() {
  LeafCell rich{nid(2), sid(10), aid(11), "c-1", "", true};
  json::Value state(json::Object{{"b", std::uint64_t{1}},
                                 {"a", json::Object{{"d", json::Array{}}, {"c", nullptr}}}});
  return LayoutTree{row(1, {child(rich, 0.5f),
                            child(grid(3, {1.0f}, {2.0f}, {cell(plugin(4, state), 0, 0)}), 2.0f)})};
}

TEST(LayoutJson, WritesPrettyFormTypeFirstWithCanonicalRecords) {
  EXPECT_EQ(json::write(full_tree()), ids(R"({
  "root": {
    "type": "split",
    "node": {
      "id": "@1",
      "direction": "row",
      "children": [
        {
          "node": {
            "type": "leaf",
            "node": {
              "id": "@2",
              "session": "@10",
              "agent": "@11",
              "conversationId": "c-1",
              "engineSessionId": "",
              "agentWasRunning": true
            }
          },
          "weight": 0.5
        },
        {
          "node": {
            "type": "grid",
            "node": {
              "id": "@3",
              "colWeights": [
                1.0
              ],
              "rowWeights": [
                2.0
              ],
              "cells": [
                {
                  "node": {
                    "type": "customPluginLayout",
                    "node": {
                      "id": "@4",
                      "pluginId": "acme.board",
                      "layoutType": "kanban",
                      "state": {
                        "a": {
                          "c": null,
                          "d": []
                        },
                        "b": 1
                      }
                    }
                  },
                  "row": 0,
                  "col": 0,
                  "rowSpan": 1,
                  "colSpan": 1
                }
              ]
            }
          },
          "weight": 2.0
        }
      ]
    }
  }
})"));
}

TEST(LayoutJson, RoundTripsInBothForms) {
  // Its plugin state is built with members out of order; it reads back sorted.
  const LayoutTree tree = full_tree();
  for (json::Style style : {json::Style::Pretty, json::Style::Compact}) {
    const std::string text = json::write(tree, style);
    auto back = json::read<LayoutTree>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, tree);
  }
  EXPECT_EQ(json::write_compact(LayoutTree{leaf(1)}),
            ids(R"({"root":{"type":"leaf","node":{"id":"@1"}}})"));
}

// Inputs that read, and the compact text that the tree read writes back.
struct ReadCase {
  const char* name;
  std::string input;
  std::string canonical;
};

TEST(LayoutJson, ReadsEveryAcceptedFormAndWritesItBackCanonically) {
  const std::string leaf1 = R"({"type":"leaf","node":{"id":"@1"}})";
  const std::vector<ReadCase> cases = {
      {"node before type", tree_of(held("leaf", R"({"id":"@1"})")), tree_of(leaf1)},
      {"foreign keys anywhere, deeply nested",
       ids(R"({"x":[[[[1]]]],"root":{"a":1,"type":"leaf","b":{"c":[{}]},"node":{"id":"@1"},"z":null},"y":2})"),
       tree_of(leaf1)},
      {"object form of the variant name", tree_of(R"({"type":{"leaf":null},"node":{"id":"@1"}})"),
       tree_of(leaf1)},
      {"array form of a node", tree_of(R"(["leaf",{"id":"@1"}])"), tree_of(leaf1)},
      {"array form of a tree", ids(R"([{"type":"leaf","node":{"id":"@1"}}])"), tree_of(leaf1)},
      {"held split whose children are held or use the held-only forms",
       tree_of(held("split", R"({"children":[{"node":[0,["@2"]],"weight":1},
                                {"weight":2,"node":{"node":{"id":"@3"},"type":{"leaf":{}}}}],
                                "direction":{"column":{}},"id":"@1"})")),
       tree_of(typed("split", R"({"id":"@1","direction":"column","children":[)"
                              R"({"node":{"type":"leaf","node":{"id":"@2"}},"weight":1.0},)"
                              R"({"node":{"type":"leaf","node":{"id":"@3"}},"weight":2.0}]})"))},
      // Reading validates nothing.
      {"split without children",
       tree_of(typed("split", R"({"id":"@1","direction":"row","children":[]})")),
       tree_of(typed("split", R"({"id":"@1","direction":"row","children":[]})"))},
      {"grid with a span of 0, keys reversed, cell as array",
       tree_of(typed("grid", R"({"cells":[[{"type":"leaf","node":{"id":"@2"}},65535,0,0,1]],
                                 "rowWeights":[],"colWeights":[2],"id":"@1"})")),
       tree_of(typed(
           "grid",
           R"({"id":"@1","colWeights":[2.0],"rowWeights":[],"cells":[)"
           R"({"node":{"type":"leaf","node":{"id":"@2"}},"row":65535,"col":0,"rowSpan":0,"colSpan":1}]})"))},
      {"direction as a one-key object",
       tree_of(typed("split", R"({"id":"@1","direction":{"column":null},"children":[]})")),
       tree_of(typed("split", R"({"id":"@1","direction":"column","children":[]})"))},
      {"split as an array", tree_of(typed("split", R"(["@1","row",[]])")),
       tree_of(typed("split", R"({"id":"@1","direction":"row","children":[]})"))},
      {"leaf: null optionals, false flag, foreign spellings dropped",
       tree_of(typed("leaf", R"({"session":null,"agent":null,"conversationId":null,
                                 "engineSessionId":null,"agentWasRunning":false,
                                 "agentwasrunning":true,"agent_was_running":true,"id":"@1"})")),
       tree_of(leaf1)},
      {"leaf: keys in any order, empty text kept, ids normalised",
       tree_of(typed("leaf", R"({"agentWasRunning":true,"engineSessionId":"e","conversationId":"",
                                 "agent":"{00000000-0000-4000-8000-000000000003}",
                                 "session":"00000000000040008000000000000002",
                                 "id":"urn:uuid:00000000-0000-4000-8000-0000000000AB"})")),
       tree_of(typed(
           "leaf",
           R"({"id":"00000000-0000-4000-8000-0000000000ab","session":"@2","agent":"@3","conversationId":"",)"
           R"("engineSessionId":"e","agentWasRunning":true})"))},
      {"leaf: conversationId is text, not an id",
       tree_of(typed("leaf", R"({"id":"@1","conversationId":"zz"})")),
       tree_of(typed("leaf", R"({"id":"@1","conversationId":"zz"})"))},
      {"leaf: one-element array", tree_of(typed("leaf", R"(["@1"])")), tree_of(leaf1)},
      {"leaf: six-element array", tree_of(typed("leaf", R"(["@1",null,"@2",null,"x",true])")),
       tree_of(typed("leaf",
                     R"({"id":"@1","agent":"@2","engineSessionId":"x","agentWasRunning":true})"))},
      {"plugin: missing state is null, written last",
       tree_of(typed("customPluginLayout", R"({"layoutType":"","pluginId":"","id":"@1"})")),
       tree_of(typed("customPluginLayout",
                     R"({"id":"@1","pluginId":"","layoutType":"","state":null})"))},
      {"plugin: three-element array", tree_of(typed("customPluginLayout", R"(["@1","p","k"])")),
       tree_of(typed("customPluginLayout",
                     R"({"id":"@1","pluginId":"p","layoutType":"k","state":null})"))},
      {"plugin: state sorted at every depth, last of a repeated key kept",
       tree_of(typed("customPluginLayout",
                     R"({"id":"@1","pluginId":"p","layoutType":"k",
                         "state":{"z":{"y":1,"x":[{"b":1,"a":2}]},"m":1,"m":2}})")),
       tree_of(typed("customPluginLayout", R"({"id":"@1","pluginId":"p","layoutType":"k",)"
                                           R"("state":{"m":2,"z":{"x":[{"a":2,"b":1}],"y":1}}})"))},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = json::read<LayoutTree>(c.input);
    ASSERT_TRUE(tree) << tree.error().text();
    const std::string written = json::write_compact(*tree);
    EXPECT_EQ(written, c.canonical);
    auto again = json::read<LayoutTree>(written);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *tree);
  }
}

struct RefusalCase {
  const char* name;
  std::string input;
  std::string message;
};

TEST(LayoutJson, RefusesMalformedTreesWithTheReadersMessages) {
  const std::string any_of = "expected one of `leaf`, `split`, `grid`, `customPluginLayout`";
  const std::string id1 = R"({"id":"@1"})";
  // Puts `node` inside the held record of a split, where the held rules apply.
  auto inside_held = [](std::string_view node) {
    return tree_of(
        held("split",
             fmt::format(R"({{"id":"@9","direction":"row","children":[{{"node":{},"weight":1}}]}})",
                         node)));
  };
  auto split_with = [](std::string_view record) { return tree_of(typed("split", record)); };
  auto grid_with = [](std::string_view record) { return tree_of(typed("grid", record)); };
  auto grid_cell = [](std::string_view cell_json) {
    return tree_of(typed(
        "grid",
        fmt::format(R"({{"id":"@1","colWeights":[1],"rowWeights":[1],"cells":[{}]}})", cell_json)));
  };
  const std::string L2 = R"({"type":"leaf","node":{"id":"@2"}})";

  std::vector<RefusalCase> cases = {
      // The envelope.
      {"variant name in another case", tree_of(typed("Leaf", id1)),
       "unknown variant `Leaf`, " + any_of},
      {"only node", tree_of(R"({"node":{"id":"@1"}})"), "missing field `type`"},
      {"neither key", tree_of(R"({"x":1})"), "missing field `type`"},
      {"empty object", tree_of("{}"), "missing field `type`"},
      {"second type after a complete node",
       tree_of(R"({"type":"leaf","node":{"id":"@1"},"type":"leaf"})"), "duplicate field `type`"},
      {"second node after a held one", tree_of(R"({"node":{"id":"@1"},"type":"leaf","node":1})"),
       "duplicate field `node`"},
      {"two nodes before type", tree_of(R"({"node":1,"node":2,"type":"leaf"})"),
       "duplicate field `node`"},
      {"type as a number", tree_of(R"({"type":1,"node":{}})"), "expected value"},
      {"type as null", tree_of(R"({"type":null,"node":{}})"), "expected value"},
      {"type as an empty object", tree_of(R"({"type":{},"node":{}})"), "expected value"},
      {"type object with a second entry", tree_of(R"({"type":{"leaf":null,"x":null},"node":{}})"),
       "expected value"},
      {"type object whose value is not null", tree_of(R"({"type":{"leaf":{}},"node":{"id":"@1"}})"),
       "invalid type: map, expected unit"},
      {"held: type as a number", inside_held(R"({"type":1,"node":{"id":"@2"}})"),
       "invalid type: integer `1`, expected string or map"},
      {"held: type as an empty object", inside_held(R"({"type":{},"node":{"id":"@2"}})"),
       "invalid value: map, expected map with a single key"},
      {"held: variant index too large", inside_held(R"([4,{"id":"@2"}])"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"held: array of three", inside_held(R"(["leaf",{"id":"@2"},1])"),
       "invalid length 3, expected 2 elements in sequence"},
      {"null root", tree_of("null"),
       "invalid type: null, expected adjacently tagged enum LayoutNode"},
      {"empty array", tree_of("[]"),
       "invalid length 0, expected adjacently tagged enum LayoutNode"},
      {"array of one", tree_of(R"(["leaf"])"),
       "invalid length 1, expected adjacently tagged enum LayoutNode"},
      {"array naming the variant by number", tree_of(R"([0,{"id":"@1"}])"),
       "invalid type: integer `0`, expected variant identifier"},
      {"array of three", tree_of(R"(["leaf",{"id":"@1"},1])"), "trailing characters"},
      {"array with a trailing comma", tree_of(R"(["leaf",{"id":"@1"},])"), "trailing comma"},
      // The tree.
      {"tree without root", "{}", "missing field `root`"},
      {"tree with two roots", ids(R"({"root":["leaf",["@1"]],"root":1})"),
       "duplicate field `root`"},
      {"tree as an empty array", "[]",
       "invalid length 0, expected struct LayoutTree with 1 element"},
      {"tree as an array of two", ids(R"([["leaf",["@1"]],1])"), "trailing characters"},
      {"tree as a string", R"("x")", "invalid type: string \"x\", expected struct LayoutTree"},
      // Cells.
      {"leaf without id", tree_of(typed("leaf", R"({"session":"@2","agentWasRunning":true})")),
       "missing field `id`"},
      {"leaf with two equal ids", tree_of(typed("leaf", R"({"id":"@1","id":"@1"})")),
       "duplicate field `id`"},
      {"leaf flag null", tree_of(typed("leaf", R"({"id":"@1","agentWasRunning":null})")),
       "invalid type: null, expected a boolean"},
      {"leaf session not a UUID", tree_of(typed("leaf", R"({"id":"@1","session":"zz"})")),
       "UUID parsing failed: invalid character: found `z` at 0"},
      {"leaf id a number", tree_of(typed("leaf", R"({"id":5})")),
       "invalid type: integer `5`, expected a formatted UUID string"},
      {"leaf conversation a number", tree_of(typed("leaf", R"({"id":"@1","conversationId":5})")),
       "invalid type: integer `5`, expected a string"},
      {"leaf as an empty array", tree_of(typed("leaf", "[]")),
       "invalid length 0, expected struct LeafCell with 6 elements"},
      {"leaf as an array of seven", tree_of(typed("leaf", R"(["@1",null,null,null,null,false,1])")),
       "trailing characters"},
      {"leaf as a string", tree_of(typed("leaf", R"("x")")),
       "invalid type: string \"x\", expected struct LeafCell"},
      {"plugin without id and pluginId",
       tree_of(typed("customPluginLayout", R"({"layoutType":"k"})")), "missing field `id`"},
      {"plugin without pluginId",
       tree_of(typed("customPluginLayout", R"({"id":"@1","layoutType":"k"})")),
       "missing field `pluginId`"},
      {"plugin as an array of two", tree_of(typed("customPluginLayout", R"(["@1","p"])")),
       "invalid length 2, expected struct CustomPluginLayoutCell with 4 elements"},
      {"plugin as a number", tree_of(typed("customPluginLayout", "7")),
       "invalid type: integer `7`, expected struct CustomPluginLayoutCell"},
      // Splits.
      {"split without children", split_with(R"({"id":"@1","direction":"row"})"),
       "missing field `children`"},
      {"split with only children", split_with(R"({"children":[]})"), "missing field `id`"},
      {"split without direction", split_with(R"({"id":"@1","children":[]})"),
       "missing field `direction`"},
      {"child with only weight",
       split_with(R"({"id":"@1","direction":"row","children":[{"weight":1}]})"),
       "missing field `node`"},
      {"child without weight",
       split_with(fmt::format(R"({{"id":"@1","direction":"row","children":[{{"node":{}}}]}})", L2)),
       "missing field `weight`"},
      {"weight given twice",
       split_with(fmt::format(
           R"({{"id":"@1","direction":"row","children":[{{"weight":1,"node":{},"weight":1}}]}})",
           L2)),
       "duplicate field `weight`"},
      {"weight null",
       split_with(fmt::format(R"({{"id":"@1","direction":"row","children":[[{},null]]}})", L2)),
       "invalid type: null, expected f32"},
      {"child as an array of one",
       split_with(fmt::format(R"({{"id":"@1","direction":"row","children":[[{}]]}})", L2)),
       "invalid length 1, expected struct WeightedChild with 2 elements"},
      {"children not a list", split_with(R"({"id":"@1","direction":"row","children":{}})"),
       "invalid type: map, expected a sequence"},
      {"direction in capitals", split_with(R"({"id":"@1","direction":"Row","children":[]})"),
       "unknown variant `Row`, expected `row` or `column`"},
      {"direction as a number", split_with(R"({"id":"@1","direction":0,"children":[]})"),
       "expected value"},
      {"held: direction as a number",
       inside_held(typed("split", R"({"id":"@1","direction":0,"children":[]})")),
       "invalid type: integer `0`, expected string or map"},
      {"direction object with an empty object",
       split_with(R"({"id":"@1","direction":{"column":{}},"children":[]})"),
       "invalid type: map, expected unit"},
      {"held: direction object with two entries",
       inside_held(
           typed("split", R"({"id":"@1","direction":{"row":null,"column":null},"children":[]})")),
       "invalid value: map, expected map with a single key"},
      {"split as an array of two", split_with(R"(["@1","row"])"),
       "invalid length 2, expected struct SplitContainer with 3 elements"},
      {"split as an array of four", split_with(R"(["@1","row",[],1])"), "trailing characters"},
      {"held: split as an array of four", inside_held(typed("split", R"(["@1","row",[],1])")),
       "invalid length 4, expected 3 elements in sequence"},
      {"split as null", split_with("null"), "invalid type: null, expected struct SplitContainer"},
      // Grids.
      {"grid without rowWeights", grid_with(R"({"id":"@1","colWeights":[],"cells":[]})"),
       "missing field `rowWeights`"},
      {"grid weight null",
       grid_with(R"({"id":"@1","colWeights":[1,null],"rowWeights":[],"cells":[]})"),
       "invalid type: null, expected f32"},
      {"grid as an array of three", grid_with(R"(["@1",[],[]])"),
       "invalid length 3, expected struct GridContainer with 4 elements"},
      {"cell without rowSpan",
       grid_cell(fmt::format(R"({{"node":{},"row":0,"col":0,"colSpan":1}})", L2)),
       "missing field `rowSpan`"},
      {"cell with only node", grid_cell(fmt::format(R"({{"node":{}}})", L2)),
       "missing field `row`"},
      {"cell with only spans", grid_cell(R"({"rowSpan":1,"colSpan":1})"), "missing field `node`"},
      {"cell row given twice", grid_cell(fmt::format(R"({{"node":{},"row":0,"row":0}})", L2)),
       "duplicate field `row`"},
      {"cell row too large", grid_cell(fmt::format(R"([{},65536,0,1,1])", L2)),
       "invalid value: integer `65536`, expected u16"},
      {"cell row negative", grid_cell(fmt::format(R"([{},-1,0,1,1])", L2)),
       "invalid value: integer `-1`, expected u16"},
      {"cell row with a fraction", grid_cell(fmt::format(R"([{},1.0,0,1,1])", L2)),
       "invalid type: floating point `1.0`, expected u16"},
      {"cell row with an exponent", grid_cell(fmt::format(R"([{},1e0,0,1,1])", L2)),
       "invalid type: floating point `1.0`, expected u16"},
      {"cell as an array of four", grid_cell(fmt::format(R"([{},0,0,1])", L2)),
       "invalid length 4, expected struct GridCell with 5 elements"},
      {"cell as an array of six", grid_cell(fmt::format(R"([{},0,0,1,1,1])", L2)),
       "trailing characters"},
      {"cell as true", grid_cell("true"), "invalid type: boolean `true`, expected struct GridCell"},
  };
  for (const std::string type : {"leaf", "split", "grid", "customPluginLayout"})
    cases.push_back({"type without node", tree_of(fmt::format(R"({{"type":"{}"}})", type)),
                     "missing field `node`"});

  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.input), c.message);
  }
}

TEST(LayoutJson, HeldRecordsFailAsRecordsReadDirectly) {
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"leaf", R"({"id":"@1","agentWasRunning":1})"},
      {"leaf", R"({"session":"@1"})"},
      {"leaf", R"({"id":"@1","id":"@1"})"},
      {"customPluginLayout", R"(["@1"])"},
      {"split", R"({"id":"@1","direction":"Row","children":[]})"},
      {"split",
       R"({"id":"@1","direction":"row","children":[{"node":{"type":"leaf"},"weight":1}]})"},
      {"grid", R"({"id":"@1","colWeights":[],"rowWeights":[],"cells":[{"row":-1}]})"},
      {"grid", R"({"id":"@1","colWeights":"x","rowWeights":[],"cells":[]})"},
  };
  for (const auto& [type, record] : broken) {
    SCOPED_TRACE(record);
    const std::string direct = read_error(tree_of(typed(type, record)));
    EXPECT_NE(direct, "read without error");
    EXPECT_EQ(read_error(tree_of(held(type, record))), direct);
  }
}

// `levels` splits, one inside the other, around a leaf.
std::string nested_splits(int levels, bool node_first) {
  std::string node = R"({"type":"leaf","node":{"id":"@1"}})";
  for (int i = 0; i < levels; ++i) {
    const std::string record =
        R"({"id":"@2","direction":"row","children":[{"node":)" + node + R"(,"weight":1}]})";
    node = node_first ? held("split", record) : typed("split", record);
  }
  return tree_of(node);
}

TEST(LayoutJson, ReadsUpToTheNestingLimitAndNoFurther) {
  for (bool node_first : {false, true}) {
    SCOPED_TRACE(node_first ? "node first" : "type first");
    auto deepest = json::read<LayoutTree>(nested_splits(31, node_first));
    EXPECT_TRUE(deepest) << deepest.error().text();
    EXPECT_EQ(read_error(nested_splits(32, node_first)), "recursion limit exceeded");
  }
  // Skipped values are not counted.
  const std::string deep_foreign = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(json::read<LayoutTree>(ids(R"({"skip":)" + deep_foreign + R"(,"root":{"x":)" +
                                         deep_foreign + R"(,"type":"leaf","node":{"id":"@1"}}})")));
}

TEST(LayoutJson, WritesWeightsAsShortestFloatText) {
  const std::vector<std::pair<float, std::string>> cases = {
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {2.0f, "2.0"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e-6f, "0.000001"},
      {9.9e-7f, "9.9e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {3.4028235e38f, "3.4028235e+38"},
      {-2.5f, "-2.5"},
  };
  for (const auto& [weight, text] : cases) {
    SCOPED_TRACE(text);
    const LayoutTree tree{row(1, {child(leaf(2), weight)})};
    const std::string written = json::write_compact(tree);
    EXPECT_NE(written.find(R"("weight":)" + text + "}"), std::string::npos) << written;
    auto back = json::read<LayoutTree>(written);
    ASSERT_TRUE(back) << back.error().text();
    const float read = std::get<SplitContainer>(back->root).children[0].weight;
    EXPECT_EQ(read, weight);
    EXPECT_EQ(std::signbit(read), std::signbit(weight));
  }
  // Any number reads, narrowed to the nearest float.
  auto narrowed = json::read<LayoutTree>(tree_of(
      typed("split", R"({"id":"@1","direction":"row","children":[[["leaf",["@2"]],0.1]]})")));
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(std::get<SplitContainer>(narrowed->root).children[0].weight, 0.1f);
}

// A weight past the float range would read as infinity and be written as
// null, which no longer reads: the stored layout would be lost.
TEST(LayoutJson, RefusesWeightsPastTheFloatRange) {
  const std::vector<std::string> cases = {
      typed("split", R"({"id":"@1","direction":"row","children":[[["leaf",["@2"]],1e39]]})"),
      typed("split", R"({"id":"@1","direction":"row","children":[[["leaf",["@2"]],-3.5e38]]})"),
      typed("grid", R"({"id":"@1","colWeights":[1],"rowWeights":[1e300],"cells":[]})"),
      held("grid", R"({"id":"@1","colWeights":[1e39],"rowWeights":[],"cells":[]})"),
  };
  for (const std::string& node : cases) {
    SCOPED_TRACE(node);
    const std::string error = read_error(tree_of(node));
    // How the number is spelt inside the message is the reader's business.
    EXPECT_TRUE(error.starts_with("invalid value: floating point `")) << error;
    EXPECT_TRUE(error.ends_with("`, expected a finite f32")) << error;
  }
  // The largest float still reads.
  EXPECT_TRUE(json::read<LayoutTree>(tree_of(typed(
      "split", R"({"id":"@1","direction":"row","children":[[["leaf",["@2"]],3.4028235e38]]})"))));
}

TEST(LayoutJson, ReadsAValueTreeLikeText) {
  const std::string text = tree_of(held(
      "split", R"({"id":"@1","direction":"row","children":[[{"node":["@2"],"type":"leaf"},1]]})"));
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  auto from_tree = json::read_tree<LayoutTree>(*value);
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, (LayoutTree{row(1, {child(leaf(2))})}));

  const std::string broken = tree_of(held("leaf", R"({"id":"@1","agentWasRunning":"yes"})"));
  auto broken_value = json::parse(broken);
  ASSERT_TRUE(broken_value);
  auto refused = json::read_tree<LayoutTree>(*broken_value);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, read_error(broken));
}

}  // namespace
}  // namespace kavo::domain::layout
