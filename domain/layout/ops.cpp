// Edits and validation of layout trees. Every edit copies the whole tree
// through `map_node` and validates the copy; layouts hold a handful of
// panes, so the copy is cheaper than any bookkeeping that would avoid it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/overloaded.hpp"
#include "base/invariant.hpp"
#include "base/result.hpp"
#include "domain/layout/tree.hpp"

namespace kavo::domain::layout {

namespace {

std::unexpected<LayoutError> fail(auto variant) {
  return std::unexpected(LayoutError{std::move(variant)});
}

// The copy-on-write walk: rebuilds the node from the bottom up, then lets
// `rule` change the rebuilt node in place, so the rule sees its children
// already rebuilt.
template <class Rule>
LayoutNode map_node(const LayoutNode& node, Rule& rule) {
  LayoutNode rebuilt =
      std::visit(Overloaded{
                     [&](const SplitContainer& s) -> LayoutNode {
                       SplitContainer out{s.id, s.direction, {}};
                       out.children.reserve(s.children.size());
                       for (const WeightedChild& c : s.children)
                         out.children.push_back(WeightedChild{map_node(c.node, rule), c.weight});
                       return out;
                     },
                     [&](const GridContainer& g) -> LayoutNode {
                       GridContainer out{g.id, g.col_weights, g.row_weights, {}};
                       out.cells.reserve(g.cells.size());
                       for (const GridCell& c : g.cells)
                         out.cells.push_back(GridCell{map_node(c.node, rule), c.row, c.col,
                                                      c.row_span, c.col_span});
                       return out;
                     },
                     [](const auto& cell) -> LayoutNode { return cell; },
                 },
                 node);
  rule(rebuilt);
  return rebuilt;
}

// Calls `fn` on each leaf, each node before its descendants, until it
// answers false; plugin cells are not entered. False when stopped.
template <class Fn>
bool visit_leaves(const LayoutNode& node, Fn& fn) {
  if (const auto* leaf = std::get_if<LeafCell>(&node)) return fn(*leaf);
  if (const auto* split = std::get_if<SplitContainer>(&node)) {
    for (const WeightedChild& c : split->children)
      if (!visit_leaves(c.node, fn)) return false;
  } else if (const auto* grid = std::get_if<GridContainer>(&node)) {
    for (const GridCell& c : grid->cells)
      if (!visit_leaves(c.node, fn)) return false;
  }
  return true;
}

const LeafCell* find_leaf(const LayoutNode& root, NodeId id) {
  const LeafCell* found = nullptr;
  auto match = [&](const LeafCell& leaf) {
    if (leaf.id == id) found = &leaf;
    return found == nullptr;
  };
  visit_leaves(root, match);
  return found;
}

// Levels of JSON nesting that writing the value opens.
std::size_t value_depth(const json::Value& v) {
  std::size_t inner = 0;
  if (v.kind() == json::Value::Kind::Array) {
    for (const json::Value& e : v.as_array()) inner = std::max(inner, value_depth(e));
    return 1 + inner;
  }
  if (v.kind() == json::Value::Kind::Object) {
    for (const json::Member& m : v.as_object()) inner = std::max(inner, value_depth(m.second));
    return 1 + inner;
  }
  return 0;
}

// The envelope and the record open two levels; a container's list and each
// entry of it two more. Its weight lists sit at the depth of that list.
std::size_t node_depth(const LayoutNode& node) {
  return std::visit(
      Overloaded{
          [](const LeafCell&) -> std::size_t { return 2; },
          [](const CustomPluginLayoutCell& c) -> std::size_t { return 2 + value_depth(c.state); },
          [](const SplitContainer& s) -> std::size_t {
            std::size_t inner = 0;
            for (const WeightedChild& c : s.children) inner = std::max(inner, node_depth(c.node));
            return s.children.empty() ? 3 : 4 + inner;
          },
          [](const GridContainer& g) -> std::size_t {
            std::size_t inner = 0;
            for (const GridCell& c : g.cells) inner = std::max(inner, node_depth(c.node));
            return g.cells.empty() ? 3 : 4 + inner;
          },
      },
      node);
}

std::size_t tree_depth(const LayoutTree& tree) { return 1 + node_depth(tree.root); }

std::optional<LayoutError> check_weight(float w) {
  if (w <= 0) return LayoutError{LayoutError::InvalidWeight{w}};
  if (!std::isfinite(w)) return LayoutError{LayoutError::NonFiniteWeight{w}};
  return std::nullopt;
}

// A grid cell's slots; `bottom` and `right` lie one past its last row and
// column.
struct Rect {
  std::uint32_t top = 0, left = 0, bottom = 0, right = 0;
};

bool intersect(const Rect& a, const Rect& b) {
  return a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;
}

// Where cells enter and leave a sweep down the rows, packed so that they
// sort by row and, at a row, those that end there leave before those that
// start there enter. Rows take 17 bits, so 46 remain for the cell.
class RowEvent {
 public:
  RowEvent(std::uint32_t row, bool enters, std::size_t cell)
      : bits_(std::uint64_t{row} << 47 | std::uint64_t{enters} << 46 | cell) {}
  std::uint32_t row() const { return static_cast<std::uint32_t>(bits_ >> 47); }
  bool enters() const { return (bits_ >> 46 & 1) != 0; }
  std::size_t cell() const {
    return static_cast<std::size_t>(bits_ & ((std::uint64_t{1} << 46) - 1));
  }
  friend bool operator<(RowEvent a, RowEvent b) { return a.bits_ < b.bits_; }

 private:
  std::uint64_t bits_;
};

std::vector<RowEvent> row_events(const std::vector<Rect>& rects) {
  std::vector<RowEvent> events;
  events.reserve(2 * rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    events.emplace_back(rects[i].top, true, i);
    events.emplace_back(rects[i].bottom, false, i);
  }
  std::sort(events.begin(), events.end());
  return events;
}

// The first cell that overlaps an earlier one, or rects.size(). The sweep
// keeps the column intervals of the cells crossing its row pairwise
// disjoint, so an entering interval need only be held against its
// neighbours. Of two cells caught overlapping, the later in the list is
// dropped: the answer is at most its index, and no overlap it is part of
// could lower it. So no cell before the answer is dropped, and the answer
// is caught against one of them.
std::size_t first_overlap(const std::vector<Rect>& rects, const std::vector<RowEvent>& events) {
  std::size_t first = rects.size();
  std::vector<bool> dropped(rects.size(), false);
  std::map<std::uint32_t, std::size_t> active;  // left column -> cell
  for (const RowEvent e : events) {
    const std::size_t cell = e.cell();
    const Rect& r = rects[cell];
    if (!e.enters()) {
      if (!dropped[cell]) active.erase(r.left);
      continue;
    }
    if (cell >= first) {
      dropped[cell] = true;
      continue;
    }
    for (;;) {
      auto hit = active.lower_bound(r.left);
      if (hit == active.end() || rects[hit->second].left >= r.right) {
        if (hit == active.begin() || rects[std::prev(hit)->second].right <= r.left) {
          active.emplace(r.left, cell);
          break;
        }
        --hit;
      }
      const std::size_t other = hit->second;
      first = std::min(first, std::max(other, cell));
      if (other < cell) {
        dropped[cell] = true;
        break;
      }
      dropped[other] = true;
      active.erase(hit);
    }
  }
  return first;
}

// The first slot in row order of `late` that an earlier cell also covers.
std::pair<std::uint32_t, std::uint32_t> overlap_point(const std::vector<Rect>& rects,
                                                      std::size_t late) {
  std::pair<std::uint32_t, std::uint32_t> at{UINT32_MAX, UINT32_MAX};
  const Rect& l = rects[late];
  for (std::size_t i = 0; i < late; ++i)
    if (intersect(rects[i], l))
      at = std::min(at, {std::max(rects[i].top, l.top), std::max(rects[i].left, l.left)});
  return at;
}

// The first slot in row order no cell covers, for pairwise disjoint cells
// inside the surface: the cells crossing a row cover it whole exactly when
// their widths add up to the grid's, and that sum changes only where a
// cell starts or ends.
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_uncovered(
    const std::vector<Rect>& rects, const std::vector<RowEvent>& events, std::uint64_t rows,
    std::uint64_t cols) {
  if (rows == 0 || cols == 0) return std::nullopt;
  std::uint64_t width = 0;
  std::size_t e = 0;
  for (std::uint32_t row = 0;; row = events[e].row()) {
    if (row >= rows) return std::nullopt;
    for (; e < events.size() && events[e].row() == row; ++e) {
      const Rect& r = rects[events[e].cell()];
      if (events[e].enters())
        width += r.right - r.left;
      else
        width -= r.right - r.left;
    }
    if (width < cols) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
      for (const Rect& r : rects)
        if (r.top <= row && row < r.bottom) spans.emplace_back(r.left, r.right);
      std::sort(spans.begin(), spans.end());
      std::uint32_t col = 0;
      for (const auto& [left, right] : spans) {
        if (left > col) break;
        col = right;
      }
      return std::pair{row, col};
    }
    if (e == events.size()) return std::nullopt;
  }
}

class Validator {
 public:
  std::optional<LayoutError> node(const LayoutNode& n) {
    return std::visit(Overloaded{
                          [&](const LeafCell& leaf) { return this->leaf(leaf); },
                          [&](const SplitContainer& s) { return split(s); },
                          [&](const GridContainer& g) { return grid(g); },
                          [](const CustomPluginLayoutCell&) -> std::optional<LayoutError> {
                            return std::nullopt;
                          },
                      },
                      n);
  }

 private:
  std::optional<LayoutError> leaf(const LeafCell& leaf) {
    if (leaf.session && !seen_.insert(*leaf.session).second)
      return LayoutError{LayoutError::DuplicateSession{*leaf.session}};
    return std::nullopt;
  }

  std::optional<LayoutError> split(const SplitContainer& s) {
    if (s.children.empty()) return LayoutError{LayoutError::EmptySplit{}};
    for (const WeightedChild& c : s.children) {
      if (auto e = check_weight(c.weight)) return e;
      if (auto e = node(c.node)) return e;
    }
    return std::nullopt;
  }

  // The result is that of checking the cells slot by slot in list order,
  // each cell's node right after the cell, then the slots in row order; but
  // a grid costs O(n log n) time and O(n) memory in its n cells, whatever
  // its rows and columns.
  std::optional<LayoutError> grid(const GridContainer& g) {
    for (float w : g.col_weights)
      if (auto e = check_weight(w)) return e;
    for (float w : g.row_weights)
      if (auto e = check_weight(w)) return e;

    const std::uint64_t rows = g.row_weights.size();
    const std::uint64_t cols = g.col_weights.size();
    auto fits = [&](const GridCell& c) {
      return c.row_span != 0 && c.col_span != 0 && std::uint64_t{c.row} + c.row_span <= rows &&
             std::uint64_t{c.col} + c.col_span <= cols;
    };
    // Only the cells before the first misplaced one are ever placed.
    std::vector<Rect> rects;
    rects.reserve(g.cells.size());
    for (const GridCell& c : g.cells) {
      if (!fits(c)) break;
      rects.push_back(
          Rect{c.row, c.col, std::uint32_t{c.row} + c.row_span, std::uint32_t{c.col} + c.col_span});
    }
    const std::vector<RowEvent> events = row_events(rects);
    const std::size_t overlapping = first_overlap(rects, events);
    // The nodes of the cells placed before the first failing cell come first.
    for (std::size_t i = 0; i < overlapping; ++i)
      if (auto e = node(g.cells[i].node)) return e;
    if (overlapping < rects.size()) {
      const auto [row, col] = overlap_point(rects, overlapping);
      return LayoutError{LayoutError::CellOverlap{row, col}};
    }
    if (rects.size() < g.cells.size()) {
      const GridCell& c = g.cells[rects.size()];
      if (c.row_span == 0 || c.col_span == 0) return LayoutError{LayoutError::InvalidSpan{}};
      return LayoutError{LayoutError::CellOutOfBounds{c.row, c.col, c.row_span, c.col_span,
                                                      static_cast<std::uint32_t>(rows),
                                                      static_cast<std::uint32_t>(cols)}};
    }
    if (auto slot = first_uncovered(rects, events, rows, cols))
      return LayoutError{LayoutError::UncoveredCell{slot->first, slot->second}};
    return std::nullopt;
  }

  std::unordered_set<SessionId> seen_;
};

LayoutResult validated(LayoutTree tree) {
  KAVO_TRY(tree.validate());
  return tree;
}

// Runs `edit` on every leaf with the id; NodeNotFound when there is none.
template <class Edit>
LayoutResult edit_leaf(const LayoutTree& tree, NodeId id, Edit edit) {
  bool matched = false;
  auto rule = [&](LayoutNode& n) {
    auto* leaf = std::get_if<LeafCell>(&n);
    if (leaf == nullptr || leaf->id != id) return;
    matched = true;
    edit(*leaf);
  };
  LayoutTree out{map_node(tree.root, rule)};
  if (!matched) return fail(LayoutError::NodeNotFound{id});
  return validated(std::move(out));
}

bool is_live(const LeafCell& leaf) {
  return leaf.conversation_id.has_value() || leaf.agent_was_running;
}

}  // namespace

LayoutResult LayoutTree::split(NodeId leaf_id, Direction direction, LeafCell new_leaf,
                               NodeId container_id) const {
  bool matched = false;
  auto rule = [&](LayoutNode& n) {
    auto* leaf = std::get_if<LeafCell>(&n);
    if (leaf == nullptr || leaf->id != leaf_id) return;
    matched = true;
    SplitContainer s{container_id, direction, {}};
    s.children.reserve(2);
    s.children.push_back(WeightedChild{std::move(*leaf), 1.0f});
    s.children.push_back(WeightedChild{new_leaf, 1.0f});
    n = std::move(s);
  };
  LayoutTree out{map_node(root, rule)};
  if (!matched) return fail(LayoutError::NodeNotFound{leaf_id});
  auto result = validated(std::move(out));
  if (!result) return result;
  // A tree already that deep was stored somewhere it reads back; only a
  // split that deepens it past the limit is refused.
  const std::size_t depth = tree_depth(*result);
  if (depth > kMaxTreeDepth && depth > tree_depth(*this))
    return fail(LayoutError::TooDeep{leaf_id});
  return result;
}

LayoutResult LayoutTree::merge(NodeId container_id, std::size_t keep) const {
  bool matched = false;
  bool invalid = false;
  auto rule = [&](LayoutNode& n) {
    auto* split = std::get_if<SplitContainer>(&n);
    if (split == nullptr || split->id != container_id) return;
    if (keep >= split->children.size()) {
      invalid = true;
      return;
    }
    matched = true;
    // Out of the split first: it is destroyed by the assignment.
    LayoutNode kept = std::move(split->children[keep].node);
    n = std::move(kept);
  };
  LayoutTree out{map_node(root, rule)};
  if (invalid) return fail(LayoutError::InvalidOperation{});
  // A merge always removes a node, so the tree differs exactly when one
  // matched.
  if (!matched) return fail(LayoutError::NodeNotFound{container_id});
  return validated(std::move(out));
}

LayoutResult LayoutTree::resize(NodeId container_id, std::span<const float> weights) const {
  bool matched = false;
  bool invalid = false;
  auto rule = [&](LayoutNode& n) {
    auto* split = std::get_if<SplitContainer>(&n);
    if (split == nullptr || split->id != container_id) return;
    if (weights.size() != split->children.size()) {
      invalid = true;
      return;
    }
    matched = true;
    for (std::size_t i = 0; i < weights.size(); ++i) split->children[i].weight = weights[i];
  };
  LayoutTree out{map_node(root, rule)};
  if (invalid) return fail(LayoutError::InvalidOperation{});
  if (!matched) return fail(LayoutError::NodeNotFound{container_id});
  return validated(std::move(out));
}

LayoutResult LayoutTree::set_session(NodeId leaf_id, std::optional<SessionId> session) const {
  return edit_leaf(*this, leaf_id, [&](LeafCell& leaf) { leaf.session = session; });
}

LayoutResult LayoutTree::move_session(NodeId from, NodeId to) const {
  const LeafCell* source = leaf(from);
  if (source == nullptr) return fail(LayoutError::NodeNotFound{from});
  if (!source->session) return fail(LayoutError::InvalidOperation{});
  const LeafCell* destination = leaf(to);
  if (destination == nullptr) return fail(LayoutError::NodeNotFound{to});
  if (destination->session) return fail(LayoutError::InvalidOperation{});

  const SessionId moved = *source->session;
  auto rule = [&](LayoutNode& n) {
    auto* leaf = std::get_if<LeafCell>(&n);
    if (leaf == nullptr) return;
    if (leaf->id == from) leaf->session.reset();
    if (leaf->id == to) leaf->session = moved;
  };
  return validated(LayoutTree{map_node(root, rule)});
}

LayoutResult LayoutTree::attach_session(NodeId leaf_id, SessionId session) const {
  const LeafCell* target = leaf(leaf_id);
  if (target == nullptr) return fail(LayoutError::NodeNotFound{leaf_id});
  if (target->session) {
    if (*target->session == session) return *this;
    return fail(LayoutError::InvalidOperation{});
  }
  auto rule = [&](LayoutNode& n) {
    auto* leaf = std::get_if<LeafCell>(&n);
    if (leaf == nullptr) return;
    if (leaf->id == leaf_id)
      leaf->session = session;
    else if (leaf->session == session)
      leaf->session.reset();
  };
  return validated(LayoutTree{map_node(root, rule)});
}

LayoutResult LayoutTree::set_cell_agent(NodeId leaf_id, std::optional<AgentId> agent) const {
  return edit_leaf(*this, leaf_id, [&](LeafCell& leaf) { leaf.agent = agent; });
}

LayoutResult LayoutTree::set_cell_conversation(NodeId leaf_id,
                                               std::optional<std::string> conversation) const {
  return edit_leaf(*this, leaf_id, [&](LeafCell& leaf) { leaf.conversation_id = conversation; });
}

LayoutResult LayoutTree::set_cell_engine_session(NodeId leaf_id,
                                                 std::optional<std::string> engine_session) const {
  return edit_leaf(*this, leaf_id,
                   [&](LeafCell& leaf) { leaf.engine_session_id = engine_session; });
}

LayoutResult LayoutTree::set_agent_running(NodeId leaf_id, bool running) const {
  return edit_leaf(*this, leaf_id, [&](LeafCell& leaf) { leaf.agent_was_running = running; });
}

LayoutTree LayoutTree::reconcile_duplicate_agents() const {
  struct Keeper {
    NodeId leaf;
    bool live;
  };
  std::unordered_map<AgentId, Keeper> keepers;
  auto choose = [&](const LeafCell& leaf) {
    if (!leaf.agent) return true;
    const bool live = is_live(leaf);
    auto [it, first] = keepers.try_emplace(*leaf.agent, Keeper{leaf.id, live});
    if (!first && !it->second.live && live) it->second = Keeper{leaf.id, true};
    return true;
  };
  visit_leaves(root, choose);

  auto rule = [&](LayoutNode& n) {
    auto* leaf = std::get_if<LeafCell>(&n);
    if (leaf == nullptr || !leaf->agent || !is_live(*leaf)) return;
    const auto keeper = keepers.find(*leaf->agent);
    KAVO_INVARIANT(keeper != keepers.end(), "every agent of the tree has a keeper");
    if (keeper->second.leaf == leaf->id) return;
    leaf->conversation_id.reset();
    leaf->engine_session_id.reset();
    leaf->agent_was_running = false;
  };
  return LayoutTree{map_node(root, rule)};
}

std::vector<std::pair<NodeId, AgentId>> LayoutTree::agent_leaves() const {
  std::vector<std::pair<NodeId, AgentId>> out;
  auto collect = [&](const LeafCell& leaf) {
    if (leaf.agent) out.emplace_back(leaf.id, *leaf.agent);
    return true;
  };
  visit_leaves(root, collect);
  return out;
}

const LeafCell* LayoutTree::leaf(NodeId leaf_id) const { return find_leaf(root, leaf_id); }

std::expected<void, LayoutError> LayoutTree::validate() const {
  Validator v;
  if (auto e = v.node(root)) return std::unexpected(std::move(*e));
  return {};
}

}  // namespace kavo::domain::layout
