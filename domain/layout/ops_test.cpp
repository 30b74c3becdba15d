#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "domain/layout/tree.hpp"
#include "domain/layout/testing.hpp"
#include "domain/layout/workspace.hpp"
#include "json/json.hpp"

namespace kavo::domain::layout {
namespace {

using namespace testing;

std::string message_of(const LayoutResult& r) {
  return r ? std::string("no error") : r.error().message();
}

LeafCell with_session(int leaf_id, int session) {
  LeafCell c = leaf_cell(leaf_id);
  c.session = sid(session);
  return c;
}

// split 100 (row): leaf 1 holding session 10 and agent 20, split 101 (row)
// of leaves 2 (weight 2) and 3, grid 102 of leaf 4 and plugin cell 5.
class LayoutOps : public ::testing::Test {
 protected:
  static LeafCell rich_leaf() {
    LeafCell c = with_session(1, 10);
    c.agent = aid(20);
    c.conversation_id = "conv";
    c.engine_session_id = "engine";
    c.agent_was_running = true;
    return c;
  }

  static LayoutNode inner() { return row(101, {child(leaf(2), 2.0f), child(leaf(3))}); }
  static LayoutNode grid_node(LayoutNode first = leaf(4)) {
    return grid(102, {1, 1}, {1}, {cell(std::move(first), 0, 0), cell(plugin(5), 0, 1)});
  }

  const LayoutTree tree{row(100, {child(rich_leaf()), child(inner()), child(grid_node())})};
};

TEST_F(LayoutOps, SplitPutsANewSplitInTheLeafsPlace) {
  // The parent split keeps its two children; the leaf's weight now belongs
  // to the new split.
  auto nested = tree.split(nid(2), Direction::Row, leaf_cell(9), nid(200));
  ASSERT_TRUE(nested) << message_of(nested);
  EXPECT_EQ(
      *nested,
      (LayoutTree{row(100, {child(rich_leaf()),
                            child(row(101, {child(row(200, {child(leaf(2)), child(leaf(9))}), 2.0f),
                                            child(leaf(3))})),
                            child(grid_node())})}));

  auto in_cell = tree.split(nid(4), Direction::Column, leaf_cell(9), nid(200));
  ASSERT_TRUE(in_cell) << message_of(in_cell);
  EXPECT_EQ(*in_cell,
            (LayoutTree{row(100, {child(rich_leaf()), child(inner()),
                                  child(grid_node(split(200, Direction::Column,
                                                        {child(leaf(4)), child(leaf(9))})))})}));

  auto root = LayoutTree{leaf(1)}.split(nid(1), Direction::Column, leaf_cell(9), nid(200));
  ASSERT_TRUE(root) << message_of(root);
  EXPECT_EQ(*root, (LayoutTree{split(200, Direction::Column, {child(leaf(1)), child(leaf(9))})}));

  // The new leaf comes as given; its session takes part in validation.
  EXPECT_EQ(message_of(tree.split(nid(2), Direction::Row, with_session(9, 10), nid(200))),
            fmt::format("session {} appears in more than one leaf", sid(10)));
}

TEST_F(LayoutOps, LeafEditsMatchLeavesOnly) {
  const std::vector<std::pair<const char*, std::function<LayoutResult(NodeId)>>> edits = {
      {"split", [&](NodeId n) { return tree.split(n, Direction::Row, leaf_cell(9), nid(200)); }},
      {"set_session", [&](NodeId n) { return tree.set_session(n, sid(11)); }},
      {"attach_session", [&](NodeId n) { return tree.attach_session(n, sid(11)); }},
      {"set_cell_agent", [&](NodeId n) { return tree.set_cell_agent(n, aid(21)); }},
      {"set_cell_conversation", [&](NodeId n) { return tree.set_cell_conversation(n, "c"); }},
      {"set_cell_engine_session", [&](NodeId n) { return tree.set_cell_engine_session(n, "e"); }},
      {"set_agent_running", [&](NodeId n) { return tree.set_agent_running(n, true); }},
  };
  for (const auto& [name, edit] : edits) {
    for (int target : {100, 102, 5, 77}) {
      SCOPED_TRACE(fmt::format("{} on node {}", name, target));
      EXPECT_EQ(message_of(edit(nid(target))), fmt::format("node {} not found", nid(target)));
    }
  }
}

TEST_F(LayoutOps, LeafEditsChangeOnlyTheirOwnField) {
  struct Case {
    const char* name;
    LayoutResult result;
    std::function<void(LeafCell&)> change;
  };
  const std::vector<Case> cases = {
      {"set_session", tree.set_session(nid(1), std::nullopt),
       [](LeafCell& c) { c.session.reset(); }},
      {"set_cell_agent", tree.set_cell_agent(nid(1), aid(21)),
       [](LeafCell& c) { c.agent = aid(21); }},
      {"set_cell_conversation", tree.set_cell_conversation(nid(1), std::nullopt),
       [](LeafCell& c) { c.conversation_id.reset(); }},
      {"set_cell_engine_session", tree.set_cell_engine_session(nid(1), ""),
       [](LeafCell& c) { c.engine_session_id = ""; }},
      {"set_agent_running", tree.set_agent_running(nid(1), false),
       [](LeafCell& c) { c.agent_was_running = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.result) << message_of(c.result);
    LeafCell expected = rich_leaf();
    c.change(expected);
    ASSERT_NE(c.result->leaf(nid(1)), nullptr);
    EXPECT_EQ(*c.result->leaf(nid(1)), expected);
    // Nothing else moved.
    EXPECT_EQ(std::get<SplitContainer>(c.result->root).children[1],
              std::get<SplitContainer>(tree.root).children[1]);
  }
}

TEST_F(LayoutOps, MergeKeepsOneChildInTheSplitsPlace) {
  const LayoutTree three{row(100, {child(leaf(1)), child(leaf(2), 3.0f), child(leaf(3))})};
  struct Case {
    const char* name;
    LayoutResult result;
    std::optional<LayoutTree> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"root split, middle child", three.merge(nid(100), 1), LayoutTree{leaf(2)}, ""},
      {"position past the last child", three.merge(nid(100), 3), std::nullopt,
       "operation cannot span two distinct containers"},
      {"a leaf's id", three.merge(nid(1), 0), std::nullopt,
       fmt::format("node {} not found", nid(1))},
      {"a grid's id", tree.merge(nid(102), 0), std::nullopt,
       fmt::format("node {} not found", nid(102))},
      {"single child", LayoutTree{row(100, {child(leaf(1))})}.merge(nid(100), 0),
       LayoutTree{leaf(1)}, ""},
      // The kept child's weight is dropped; the split's own weight stays.
      {"inner split", tree.merge(nid(101), 1),
       LayoutTree{row(100, {child(rich_leaf()), child(leaf(3)), child(grid_node())})}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      ASSERT_TRUE(c.result) << message_of(c.result);
      EXPECT_EQ(*c.result, *c.expected);
    } else {
      EXPECT_EQ(message_of(c.result), c.error);
    }
  }
}

TEST_F(LayoutOps, ResizeSetsOneWeightPerChild) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    NodeId split;
    std::vector<float> weights;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one weight too few", nid(100), {1, 1}, "operation cannot span two distinct containers"},
      {"one weight too many", nid(101), {1, 1, 1}, "operation cannot span two distinct containers"},
      {"zero weight", nid(101), {0, 1}, "weight must be > 0, got 0"},
      {"infinite weight", nid(101), {inf, 1}, "weight must be finite, got inf"},
      {"a grid's id", nid(102), {1, 1}, fmt::format("node {} not found", nid(102))},
      {"fine", nid(101), {0.25f, 4}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutResult r = tree.resize(c.split, c.weights);
    if (!c.error.empty()) {
      EXPECT_EQ(message_of(r), c.error);
      continue;
    }
    ASSERT_TRUE(r) << message_of(r);
    const auto& resized =
        std::get<SplitContainer>(std::get<SplitContainer>(r->root).children[1].node);
    EXPECT_EQ(resized,
              (std::get<SplitContainer>(row(101, {child(leaf(2), 0.25f), child(leaf(3), 4.0f)}))));
  }
}

TEST_F(LayoutOps, SessionsMoveBetweenLeaves) {
  using Sessions = std::map<int, std::optional<int>>;  // leaf -> session
  struct Case {
    const char* name;
    LayoutResult result;
    std::string error;
    Sessions sessions;
  };
  const std::vector<Case> cases = {
      {"set a session another leaf holds",
       tree.set_session(nid(3), sid(10)),
       fmt::format("session {} appears in more than one leaf", sid(10)),
       {}},
      {"set none", tree.set_session(nid(1), std::nullopt), "", {{1, {}}, {3, {}}}},
      {"attach onto the leaf that holds it", tree.attach_session(nid(1), sid(10)), "", {{1, 10}}},
      {"attach takes it from the other leaf",
       tree.attach_session(nid(2), sid(10)),
       "",
       {{1, {}}, {2, 10}}},
      {"attach onto a leaf holding another",
       tree.attach_session(nid(1), sid(11)),
       "operation cannot span two distinct containers",
       {}},
      {"attach onto no leaf",
       tree.attach_session(nid(77), sid(10)),
       fmt::format("node {} not found", nid(77)),
       {}},
      {"move from a leaf without session, to no leaf",
       tree.move_session(nid(2), nid(77)),
       "operation cannot span two distinct containers",
       {}},
      {"move onto itself",
       tree.move_session(nid(1), nid(1)),
       "operation cannot span two distinct containers",
       {}},
      {"move from no leaf",
       tree.move_session(nid(77), nid(1)),
       fmt::format("node {} not found", nid(77)),
       {}},
      {"move to no leaf",
       tree.move_session(nid(1), nid(77)),
       fmt::format("node {} not found", nid(77)),
       {}},
      {"move", tree.move_session(nid(1), nid(3)), "", {{1, {}}, {3, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error.empty()) {
      EXPECT_EQ(message_of(c.result), c.error);
      continue;
    }
    ASSERT_TRUE(c.result) << message_of(c.result);
    for (const auto& [leaf_id, session] : c.sessions) {
      const LeafCell* l = c.result->leaf(nid(leaf_id));
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->session, session ? std::optional(sid(*session)) : std::nullopt)
          << "leaf " << leaf_id;
    }
  }
  // A leaf that already holds the session is returned as it stands.
  EXPECT_EQ(*tree.attach_session(nid(1), sid(10)), tree);
}

TEST(LayoutReconcile, KeepsTheFirstLiveLeafOfEachAgent) {
  LeafCell idle = leaf_cell(1);
  idle.agent = aid(20);
  idle.engine_session_id = "only engine: not live";
  LeafCell talking = leaf_cell(2);
  talking.agent = aid(20);
  talking.conversation_id = "c2";
  LeafCell running = leaf_cell(3);
  running.agent = aid(20);
  running.agent_was_running = true;
  running.conversation_id = "c3";
  running.engine_session_id = "e3";
  running.session = sid(30);
  LeafCell other_a = leaf_cell(4);
  other_a.agent = aid(21);
  LeafCell other_b = leaf_cell(5);
  other_b.agent = aid(21);
  other_b.engine_session_id = "e5";

  // The grid lists leaf 3 before leaf 2's split sibling, so walk order counts.
  const LayoutTree tree{row(
      100,
      {child(idle), child(talking),
       child(grid(102, {1, 1}, {1}, {cell(running, 0, 1), cell(other_a, 0, 0)})), child(other_b)})};
  const LayoutTree reconciled = tree.reconcile_duplicate_agents();

  LeafCell cleared = leaf_cell(3);
  cleared.agent = aid(20);
  cleared.session = sid(30);
  EXPECT_EQ(*reconciled.leaf(nid(1)), idle);
  EXPECT_EQ(*reconciled.leaf(nid(2)), talking);
  EXPECT_EQ(*reconciled.leaf(nid(3)), cleared);
  EXPECT_EQ(*reconciled.leaf(nid(4)), other_a);
  EXPECT_EQ(*reconciled.leaf(nid(5)), other_b);
}

TEST(LayoutAgentLeaves, ListsAgentLeavesInWalkOrder) {
  auto with_agent = [](int leaf_id, int agent) {
    LeafCell c = leaf_cell(leaf_id);
    c.agent = aid(agent);
    return c;
  };
  // Cells come in list order, whatever their rows; plugin cells are not
  // entered and leaves without an agent are skipped.
  const LayoutTree tree{
      row(100, {child(with_agent(1, 20)),
                child(grid(102, {1}, {1, 1},
                           {cell(with_agent(2, 21), 1, 0), cell(with_agent(3, 20), 0, 0)})),
                child(leaf(4)), child(plugin(5, json::Value("x")))})};
  const std::vector<std::pair<NodeId, AgentId>> expected = {
      {nid(1), aid(20)}, {nid(2), aid(21)}, {nid(3), aid(20)}};
  EXPECT_EQ(tree.agent_leaves(), expected);
}

TEST(LayoutEquality, ComparesPluginStatesAsJsonValues) {
  auto state = [](const char* text) { return *json::parse(text); };
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},
      {R"({"a":1,"a":2})", R"({"a":1})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"b":3})", false},
      {R"([{"b":1,"a":2}])", R"([{"a":2,"b":1}])", true},
      {"[1,2]", "[2,1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
    EXPECT_EQ(LayoutTree{plugin(1, state(c.a))} == LayoutTree{plugin(1, state(c.b))}, c.equal);
  }
  EXPECT_NE(LayoutTree{plugin(1)}, LayoutTree{plugin(2)});
}

struct ValidateCase {
  const char* name;
  LayoutNode root;
  std::string error;  // empty: valid
};

TEST(LayoutValidate, ReportsTheFirstViolationInWalkOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<ValidateCase> cases = {
      {"a leaf", leaf(1), ""},
      {"a plugin cell", plugin(1, json::Value(json::Array{1, 2})), ""},
      {"split without children", row(1, {}), "a split container must have at least one child"},
      {"negative weight", row(1, {child(leaf(2), -1)}), "weight must be > 0, got -1"},
      {"an earlier subtree before a later weight", row(1, {child(row(2, {})), child(leaf(3), -1)}),
       "a split container must have at least one child"},
      {"infinite weight", row(1, {child(leaf(2), inf)}), "weight must be finite, got inf"},
      {"NaN weight", row(1, {child(leaf(2), std::nanf(""))}), "weight must be finite, got NaN"},
      {"negative infinite weight", row(1, {child(leaf(2), -inf)}), "weight must be > 0, got -inf"},
      {"a session in two leaves, raised at the second",
       row(1, {child(with_session(2, 10)),
               child(grid(3, {1}, {1}, {cell(with_session(4, 10), 0, 0)}))}),
       fmt::format("session {} appears in more than one leaf", sid(10))},
      {"grid weights before cells", grid(1, {1, 0}, {1}, {cell(leaf(2), 5, 5)}),
       "weight must be > 0, got 0"},
      {"row weights after column weights", grid(1, {-2}, {-3}, {}), "weight must be > 0, got -2"},
      {"zero row span", grid(1, {1}, {1}, {cell(leaf(2), 0, 0, 0, 1)}), "grid span must be >= 1"},
      {"zero column span", grid(1, {1}, {1}, {cell(leaf(2), 9, 9, 1, 0)}),
       "grid span must be >= 1"},
      {"cell out of bounds", grid(1, {1, 1}, {1, 1}, {cell(leaf(2), 1, 1, 2, 1)}),
       "grid cell at (1,1) span (2x1) exceeds grid 2x2"},
      {"sums that overflow 16 bits", grid(1, {1}, {1}, {cell(leaf(2), 65535, 0, 65535, 1)}),
       "grid cell at (65535,0) span (65535x1) exceeds grid 1x1"},
      {"overlap", grid(1, {1, 1}, {1, 1}, {cell(leaf(2), 0, 0, 1, 2), cell(leaf(3), 0, 1, 2, 1)}),
       "grid cells overlap at (0,1)"},
      {"uncovered", grid(1, {1, 1}, {1, 1}, {cell(leaf(2), 0, 0, 1, 2), cell(leaf(3), 1, 1)}),
       "grid surface not fully covered: cell (1,0) is empty"},
      {"a cell's node before later cells",
       grid(1, {1}, {1}, {cell(row(2, {}), 0, 0), cell(leaf(3), 0, 0)}),
       "a split container must have at least one child"},
      {"no rows and no cells", grid(1, {1, 1}, {}, {}), ""},
      {"no columns and no cells", grid(1, {}, {1}, {}), ""},
      {"rows and columns but no cells", grid(1, {1}, {1}, {}),
       "grid surface not fully covered: cell (0,0) is empty"},
      {"covered with spans",
       grid(1, {1, 1, 1}, {1, 1},
            {cell(leaf(2), 0, 0, 2, 1), cell(leaf(3), 0, 1, 1, 2), cell(leaf(4), 1, 1, 1, 2)}),
       ""},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LayoutTree{c.root}.validate();
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error);
  }
}

TEST(LayoutValidate, ShowsWeightsInPlainShortestDecimals) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {-2.5f, "-2.5"},
      {-1.0f, "-1"},
      {-0.1f, "-0.1"},
      {-1e-7f, "-0.0000001"},
      {-1.5e-10f, "-0.00000000015"},
      {-1e30f, "-1000000000000000000000000000000"},
      {-123456.7f, "-123456.7"},
  };
  for (const auto& [weight, text] : cases)
    EXPECT_EQ(LayoutError{LayoutError::InvalidWeight{weight}}.message(),
              "weight must be > 0, got " + text);
}

// Grid surfaces are as large as their weight lists, which a document can
// make long; validating one must not cost a byte per slot.
TEST(LayoutValidate, HandlesSurfacesFarLargerThanTheirCells) {
  const std::vector<float> many(100000, 1.0f);
  auto huge = LayoutTree{grid(1, many, many, {cell(leaf(2), 0, 0, 65535, 65535)})}.validate();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), (LayoutError{LayoutError::UncoveredCell{0, 65535}}));

  // Past 16 bits, the grid's size is shown as it is.
  auto tall =
      LayoutTree{grid(1, {1}, std::vector<float>(70000, 1.0f), {cell(leaf(2), 65535, 0, 65535, 1)})}
          .validate();
  ASSERT_FALSE(tall);
  EXPECT_EQ(tall.error().message(), "grid cell at (65535,0) span (65535x1) exceeds grid 70000x1");
}

// Slot by slot, as a grid is checked by hand, each cell's node right after
// the cell; `seen` gathers the sessions of the leaves met so far. Split
// weights are taken as whole: the grids here hold none that are not.
std::optional<LayoutError> check_by_slot(const LayoutNode& node,
                                         std::unordered_set<SessionId>& seen);

std::optional<LayoutError> check_by_slot(const GridContainer& g,
                                         std::unordered_set<SessionId>& seen) {
  const std::size_t rows = g.row_weights.size(), cols = g.col_weights.size();
  std::vector<std::vector<bool>> taken(rows, std::vector<bool>(cols, false));
  for (const GridCell& c : g.cells) {
    if (c.row_span == 0 || c.col_span == 0) return LayoutError{LayoutError::InvalidSpan{}};
    if (c.row + c.row_span > rows || c.col + c.col_span > cols)
      return LayoutError{LayoutError::CellOutOfBounds{c.row, c.col, c.row_span, c.col_span,
                                                      static_cast<std::uint32_t>(rows),
                                                      static_cast<std::uint32_t>(cols)}};
    for (std::uint32_t r = c.row; r < c.row + c.row_span; ++r)
      for (std::uint32_t k = c.col; k < c.col + c.col_span; ++k) {
        if (taken[r][k]) return LayoutError{LayoutError::CellOverlap{r, k}};
        taken[r][k] = true;
      }
    if (auto e = check_by_slot(c.node, seen)) return e;
  }
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t k = 0; k < cols; ++k)
      if (!taken[r][k]) return LayoutError{LayoutError::UncoveredCell{r, k}};
  return std::nullopt;
}

std::optional<LayoutError> check_by_slot(const LayoutNode& node,
                                         std::unordered_set<SessionId>& seen) {
  if (const auto* leaf = std::get_if<LeafCell>(&node)) {
    if (leaf->session && !seen.insert(*leaf->session).second)
      return LayoutError{LayoutError::DuplicateSession{*leaf->session}};
  } else if (const auto* split = std::get_if<SplitContainer>(&node)) {
    if (split->children.empty()) return LayoutError{LayoutError::EmptySplit{}};
    for (const WeightedChild& c : split->children)
      if (auto e = check_by_slot(c.node, seen)) return e;
  } else if (const auto* g = std::get_if<GridContainer>(&node)) {
    return check_by_slot(*g, seen);
  }
  return std::nullopt;
}

// Random grids of up to 8x8 slots: random rectangles, or shuffled tilings
// with one cell spoilt, so that overlaps and gaps also turn up late in the
// list. Cells hold leaves with sessions from a small pool, so that some
// repeat, now and then an empty split or a grid of their own.
class RandomGrids {
 public:
  GridContainer grid(int depth = 0) {
    GridContainer g{nid(next_id_++), {}, {}, {}};
    std::vector<std::array<int, 4>> rects;  // row, col, row span, col span
    if (below(2) == 0) {
      g.col_weights.assign(below(5), 1.0f);
      g.row_weights.assign(below(5), 1.0f);
      const int cells = below(7);
      for (int i = 0; i < cells; ++i)
        rects.push_back({below(4), below(4), 1 + below(3), 1 + below(3)});
    } else {
      g.col_weights.assign(1 + below(8), 1.0f);
      g.row_weights.assign(1 + below(8), 1.0f);
      tile(0, 0, static_cast<int>(g.row_weights.size()), static_cast<int>(g.col_weights.size()),
           rects);
      std::shuffle(rects.begin(), rects.end(), random_);
      spoil(rects);
    }
    if (below(10) == 0 && !rects.empty()) rects[below(rects.size())][2 + below(2)] = 0;
    for (const auto& [r, c, rs, cs] : rects)
      g.cells.push_back(cell(node(depth), static_cast<std::uint16_t>(r),
                             static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(rs),
                             static_cast<std::uint16_t>(cs)));
    return g;
  }

 private:
  int below(std::size_t n) { return static_cast<int>(random_() % n); }

  LayoutNode node(int depth) {
    const int pick = below(32);
    if (pick == 0) return row(next_id_++, {});
    if (pick == 1 && depth < 2) return grid(depth + 1);
    LeafCell l = leaf_cell(next_id_++);
    if (below(2) == 0) l.session = sid(1 + below(24));
    return l;
  }

  // Cuts the rectangle at random, now and then leaving a piece whole.
  void tile(int r, int c, int rs, int cs, std::vector<std::array<int, 4>>& out) {
    const bool across = rs > 1 && (cs == 1 || below(2) == 0);
    if ((rs == 1 && cs == 1) || below(4) == 0) {
      out.push_back({r, c, rs, cs});
    } else if (across) {
      const int cut = 1 + below(rs - 1);
      tile(r, c, cut, cs, out);
      tile(r + cut, c, rs - cut, cs, out);
    } else {
      const int cut = 1 + below(cs - 1);
      tile(r, c, rs, cut, out);
      tile(r, c + cut, rs, cs - cut, out);
    }
  }

  void spoil(std::vector<std::array<int, 4>>& rects) {
    if (rects.empty()) return;
    auto& victim = rects[below(rects.size())];
    switch (below(5)) {
      case 0:  // a gap
        rects.erase(rects.begin() + below(rects.size()));
        break;
      case 1:  // grown into a neighbour or past the edge
        ++victim[2 + below(2)];
        break;
      case 2:  // moved
        victim[below(2)] += below(2) == 0 ? 1 : -1;
        victim[0] = std::max(victim[0], 0);
        victim[1] = std::max(victim[1], 0);
        break;
      case 3:  // listed twice
        rects.insert(rects.begin() + below(rects.size() + 1), victim);
        break;
      default:  // left whole
        break;
    }
  }

  std::mt19937 random_{7};
  int next_id_ = 1;
};

TEST(LayoutValidate, GridsAgreeWithASlotBySlotCheck) {
  RandomGrids grids;
  std::map<std::size_t, int> outcomes;  // error kind, or npos when valid -> count
  for (int round = 0; round < 20000; ++round) {
    const GridContainer g = grids.grid();
    std::unordered_set<SessionId> seen;
    const std::optional<LayoutError> expected = check_by_slot(g, seen);
    ++outcomes[expected ? expected->value.index() : std::variant_npos];
    auto r = LayoutTree{g}.validate();
    ASSERT_EQ(r ? std::nullopt : std::optional(r.error()), expected)
        << json::write_compact(LayoutTree{g});
  }
  using Kind = LayoutError::Variant;
  for (std::size_t kind :
       {std::variant_npos, Kind{LayoutError::EmptySplit{}}.index(),
        Kind{LayoutError::InvalidSpan{}}.index(), Kind{LayoutError::CellOutOfBounds{}}.index(),
        Kind{LayoutError::CellOverlap{}}.index(), Kind{LayoutError::UncoveredCell{}}.index(),
        Kind{LayoutError::DuplicateSession{}}.index()})
    EXPECT_GT(outcomes[kind], 100) << "outcome " << kind;
}

// Grids of tens of thousands of cells: no check of theirs may cost a byte
// per pair of cell edges.
TEST(LayoutValidate, GridsOfManyCells) {
  const std::vector<float> wide(30000, 1.0f);
  auto diagonal = [&](std::vector<GridCell> more) {
    GridContainer g{nid(1), wide, wide, {}};
    for (std::uint16_t i = 0; i < 30000; ++i) g.cells.push_back(cell(leaf(10 + i), i, i));
    for (GridCell& c : more) g.cells.push_back(std::move(c));
    return g;
  };
  // 250x250 1x1 cells, listed from the last row up; the cell at (0,0)
  // last.
  auto covered = [](std::vector<GridCell> first, std::vector<GridCell> more) {
    GridContainer g{nid(1), std::vector<float>(250, 1.0f), std::vector<float>(250, 1.0f),
                    std::move(first)};
    for (int i = 250 * 250 - 1; i >= 0; --i)
      g.cells.push_back(cell(leaf(100000 + i), static_cast<std::uint16_t>(i / 250),
                             static_cast<std::uint16_t>(i % 250)));
    for (GridCell& c : more) g.cells.push_back(std::move(c));
    return g;
  };
  GridContainer gap = covered({}, {});
  gap.cells.erase(gap.cells.end() - 1 - (123 * 250 + 45));
  // Session 1 in the leaves at (0,1) and (0,0), then a cell over (0,0).
  GridContainer repeated = covered({}, {cell(leaf(7), 0, 0)});
  for (std::size_t i : {250 * 250 - 2, 250 * 250 - 1})
    std::get<LeafCell>(repeated.cells[i].node).session = sid(1);
  GridContainer overlap_first = repeated;
  std::swap(overlap_first.cells[250 * 250 - 1], overlap_first.cells[250 * 250]);

  struct Case {
    const char* name;
    GridContainer grid;
    std::optional<LayoutError> error;
  };
  const std::vector<Case> cases = {
      {"30,000 cells on the diagonal", diagonal({}), LayoutError{LayoutError::UncoveredCell{0, 1}}},
      {"the diagonal, then a square over part of it",
       diagonal({cell(leaf(2), 100, 50, 1000, 1000)}),
       LayoutError{LayoutError::CellOverlap{100, 100}}},
      {"the diagonal, then a column down its first", diagonal({cell(leaf(2), 0, 0, 30000, 1)}),
       LayoutError{LayoutError::CellOverlap{0, 0}}},
      {"covered", covered({}, {}), std::nullopt},
      {"covered but for one slot", gap, LayoutError{LayoutError::UncoveredCell{123, 45}}},
      // Listed first, the square takes its slots; the first cell after it
      // to meet it is the one at its bottom right.
      {"a 3x3 cell listed first", covered({cell(leaf(2), 100, 100, 3, 3)}, {}),
       LayoutError{LayoutError::CellOverlap{102, 102}}},
      {"a session repeated before a later overlap", repeated,
       LayoutError{LayoutError::DuplicateSession{sid(1)}}},
      {"an overlap before the repeated session", overlap_first,
       LayoutError{LayoutError::CellOverlap{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LayoutTree{c.grid}.validate();
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.error);
  }
}

// Leaf 1 below `levels` splits, as splitting it that many times leaves it.
LayoutTree nested(int levels) {
  LayoutNode node = leaf(1);
  for (int i = levels - 1; i >= 0; --i)
    node = row(2000 + i, {child(std::move(node)), child(leaf(1000 + i))});
  return LayoutTree{std::move(node)};
}

Workspace workspace_of(LayoutTree layout) {
  return Workspace{{Window{
      id<WindowId>(1), {Tab{id<TabId>(2), id<ProjectId>(3), std::move(layout)}}, id<TabId>(2)}}};
}

// Trees nested past the reader's limit can be written but never read back.
TEST(LayoutDepth, SplitStopsWhereAStoredTreeCouldNoLongerBeRead) {
  LayoutTree deepest{leaf(1)};
  for (int i = 0; i < 29; ++i) {
    auto next = deepest.split(nid(1), Direction::Row, leaf_cell(1000 + i), nid(2000 + i));
    ASSERT_TRUE(next) << i << ": " << message_of(next);
    deepest = *std::move(next);
  }
  ASSERT_EQ(deepest, nested(29));
  auto stored = json::read<Workspace>(json::write(workspace_of(deepest)));
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->windows[0].tabs[0].layout, deepest);

  auto deeper = deepest.split(nid(1), Direction::Row, leaf_cell(99), nid(98));
  EXPECT_EQ(message_of(deeper),
            fmt::format("splitting node {} would nest the layout too deep to be stored", nid(1)));
  EXPECT_EQ(deeper.error(), (LayoutError{LayoutError::TooDeep{nid(1)}}));
  // That is the tree that would have been lost.
  const LayoutTree lost{row(98, {child(deepest.root), child(leaf(99))})};
  auto unreadable = json::read<Workspace>(json::write(workspace_of(lost)));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "recursion limit exceeded");

  // Shallow leaves of the same tree still split.
  EXPECT_TRUE(deepest.split(nid(1000), Direction::Column, leaf_cell(99), nid(98)));
}

TEST(LayoutDepth, TreesAlreadyDeeperStillTakeEditsThatDoNotDeepenThem) {
  const LayoutTree deep = nested(31);  // still readable as a document of its own
  ASSERT_TRUE(json::read<LayoutTree>(json::write(deep)));
  EXPECT_TRUE(deep.split(nid(1000), Direction::Row, leaf_cell(99), nid(98)));
  EXPECT_TRUE(deep.set_session(nid(1), sid(5)));
  EXPECT_FALSE(deep.split(nid(1), Direction::Row, leaf_cell(99), nid(98)));
}

}  // namespace
}  // namespace kavo::domain::layout
