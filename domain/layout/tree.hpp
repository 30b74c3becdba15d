// The pane layout of a workspace tab or of a named layout: a tree of leaf
// cells (a terminal session and an agent), plugin-drawn cells, weighted
// split containers and grid containers, with its JSON form.
//
// Trees are values. Every edit takes the tree unchanged and returns a new,
// validated tree or a `LayoutError`, so a caller whose edit fails still
// holds its previous tree. No operation makes ids: callers supply them.
//
//   auto t = json::read<LayoutTree>(text);               // any key order
//   auto next = t->split(leaf_id, Direction::Row, LeafCell{new_id}, split_id);
//   std::string stored = json::write(*next);             // two-space pretty
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/ids.hpp"
#include "domain/layout/error.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace kavo::domain::layout {

// A pane that shows at most one terminal session and at most one agent.
struct LeafCell {
  NodeId id;
  std::optional<SessionId> session;
  std::optional<AgentId> agent;
  // Held as text, never parsed as an id.
  std::optional<std::string> conversation_id;
  // The agent engine's own session id; opaque here.
  std::optional<std::string> engine_session_id;
  // Whether the agent was running when the layout was last recorded.
  bool agent_was_running = false;

  friend bool operator==(const LeafCell&, const LeafCell&) = default;
};

// A pane that a plugin's layout draws, with the plugin's own state for it.
struct CustomPluginLayoutCell {
  NodeId id;
  std::string plugin_id;
  std::string layout_type;
  // Never interpreted. Objects keep their members ordered by key.
  json::Value state;

  // States compare as JSON values: a state built from a parsed document,
  // members in document order, equals the same state read back sorted.
  friend bool operator==(const CustomPluginLayoutCell&, const CustomPluginLayoutCell&);
};

// The axis along which a split's children follow one another.
enum class Direction : std::uint8_t { Row, Column };

struct WeightedChild;
struct GridCell;

struct SplitContainer {
  NodeId id;
  Direction direction = Direction::Row;
  std::vector<WeightedChild> children;

  friend bool operator==(const SplitContainer&, const SplitContainer&) = default;
};

// Rows and columns of relative sizes; each cell covers a block of whole
// rows and columns. The grid has as many columns as `col_weights` entries
// and as many rows as `row_weights` entries.
struct GridContainer {
  NodeId id;
  std::vector<float> col_weights;
  std::vector<float> row_weights;
  std::vector<GridCell> cells;

  friend bool operator==(const GridContainer&, const GridContainer&) = default;
};

// Every node has exactly one owner; copying a node copies its subtree.
using LayoutNode = std::variant<LeafCell, SplitContainer, GridContainer, CustomPluginLayoutCell>;

struct WeightedChild {
  LayoutNode node;
  float weight = 0;

  friend bool operator==(const WeightedChild&, const WeightedChild&) = default;
};

struct GridCell {
  LayoutNode node;
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  std::uint16_t row_span = 0;
  std::uint16_t col_span = 0;

  friend bool operator==(const GridCell&, const GridCell&) = default;
};

struct LayoutTree;
using LayoutResult = std::expected<LayoutTree, LayoutError>;

// The JSON nesting a tree may open, its own object included, so that it
// still reads back in the deepest place it is stored: a tab's `layout` in
// the workspace document, five levels below the top, under the reader's
// limit of 127. That allows 29 containers above a leaf.
inline constexpr std::size_t kMaxTreeDepth = 122;

struct LayoutTree {
  LayoutNode root;

  // Walks visit each node before its descendants, split children and grid
  // cells in list order; plugin cells are never entered. Leaf edits match
  // leaves only, `merge` and `resize` split containers only; a rule that
  // matches by id applies to every node bearing that id.

  // Puts a new split in the leaf's place: the old leaf first, then
  // `new_leaf`, both of weight 1. Refused with `TooDeep` when the tree would
  // then nest deeper than `kMaxTreeDepth` (and deeper than it already was).
  LayoutResult split(NodeId leaf_id, Direction direction, LeafCell new_leaf,
                     NodeId container_id) const;
  // Puts the child at `keep` in the split's place.
  LayoutResult merge(NodeId container_id, std::size_t keep) const;
  // Gives the split's children these weights, one per child.
  LayoutResult resize(NodeId container_id, std::span<const float> weights) const;
  LayoutResult set_session(NodeId leaf_id, std::optional<SessionId> session) const;
  // Moves the source's session onto a destination that has none.
  LayoutResult move_session(NodeId from, NodeId to) const;
  // Gives the leaf the session, taking it from any other leaf that holds it.
  LayoutResult attach_session(NodeId leaf_id, SessionId session) const;
  LayoutResult set_cell_agent(NodeId leaf_id, std::optional<AgentId> agent) const;
  LayoutResult set_cell_conversation(NodeId leaf_id, std::optional<std::string> conversation) const;
  LayoutResult set_cell_engine_session(NodeId leaf_id,
                                       std::optional<std::string> engine_session) const;
  LayoutResult set_agent_running(NodeId leaf_id, bool running) const;

  // Of all leaves holding one agent, keeps the conversation and running flag
  // only in the first live one (or, with none live, the first). Not validated.
  LayoutTree reconcile_duplicate_agents() const;

  // (leaf id, agent) of every leaf that holds an agent, in walk order.
  std::vector<std::pair<NodeId, AgentId>> agent_leaves() const;
  // The first leaf with this id; valid while this tree is.
  const LeafCell* leaf(NodeId leaf_id) const;

  // The first violation in walk order: split without children, a weight not
  // above zero or not finite, a grid span of 0, a cell outside its grid,
  // overlapping or uncovered grid slots, a session in two leaves.
  std::expected<void, LayoutError> validate() const;

  friend bool operator==(const LayoutTree&, const LayoutTree&) = default;
};

// ------------------------------------------------------------------ JSON

KAVO_JSON_CODEC(LeafCell);
KAVO_JSON_CODEC(CustomPluginLayoutCell);
KAVO_JSON_CODEC(Direction);
KAVO_JSON_CODEC(SplitContainer);
KAVO_JSON_CODEC(WeightedChild);
KAVO_JSON_CODEC(GridContainer);
KAVO_JSON_CODEC(GridCell);
KAVO_JSON_CODEC(LayoutTree);
// A node is an object whose `type` names the variant and whose `node` holds
// its record, in either order; other keys are skipped. When `node` comes
// first its value is held until the variant is known. The array form is
// [variant, record]. Written `type` first, then `node`.
KAVO_JSON_CODEC(LayoutNode);

}  // namespace kavo::domain::layout
