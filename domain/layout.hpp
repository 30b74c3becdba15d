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
#include "domain/layout_error.hpp"
#include "json/codec.hpp"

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

// A weight reads from any JSON number, narrowed to the nearest float. A
// number past the float range is refused rather than read as infinity,
// which would be written as null and never read back.
struct WeightCodec {
  static bool read(auto& in, float& out) {
    // Doubles from here on round to infinity.
    constexpr double kOverflow = 0x1.ffffffp+127;
    if (in.peek() != json::Token::Number) return in.fail_invalid_type("f32");
    json::Number n;
    if (!in.number(n)) return false;
    const double d = n.as_double();
    if (!(d < kOverflow && d > -kOverflow))
      return in.fail(json::invalid_value(n.describe(), "a finite f32"));
    out = static_cast<float>(d);
    return true;
  }
  static void write(json::Writer& w, float f) { w.number(f); }
};

using WeightListCodec = json::ListCodec<float, WeightCodec>;

// A plugin's state is held as read, its objects ordered by key (the last of
// a repeated key kept), and written ordered likewise.
struct PluginStateCodec {
  static bool read(auto& in, json::Value& out) {
    if (!in.capture(out)) return false;
    out.sort_keys();
    return true;
  }
  static void write(json::Writer& w, const json::Value& v);
};

constexpr auto json_schema(json::Tag<LeafCell>) {
  return json::record<LeafCell>(
      "LeafCell", json::required("id", &LeafCell::id),
      json::defaulted("session", &LeafCell::session, json::omit_absent),
      json::defaulted("agent", &LeafCell::agent, json::omit_absent),
      json::defaulted("conversationId", &LeafCell::conversation_id, json::omit_absent),
      json::defaulted("engineSessionId", &LeafCell::engine_session_id, json::omit_absent),
      json::defaulted("agentWasRunning", &LeafCell::agent_was_running, json::omit_default));
}

constexpr auto json_schema(json::Tag<CustomPluginLayoutCell>) {
  return json::record<CustomPluginLayoutCell>(
      "CustomPluginLayoutCell", json::required("id", &CustomPluginLayoutCell::id),
      json::required("pluginId", &CustomPluginLayoutCell::plugin_id),
      json::required("layoutType", &CustomPluginLayoutCell::layout_type),
      json::defaulted<PluginStateCodec>("state", &CustomPluginLayoutCell::state));
}

constexpr auto json_schema(json::Tag<Direction>) { return json::names<Direction>("row", "column"); }

constexpr auto json_schema(json::Tag<SplitContainer>) {
  return json::record<SplitContainer>("SplitContainer", json::required("id", &SplitContainer::id),
                                      json::required("direction", &SplitContainer::direction),
                                      json::required("children", &SplitContainer::children));
}

constexpr auto json_schema(json::Tag<WeightedChild>) {
  return json::record<WeightedChild>("WeightedChild", json::required("node", &WeightedChild::node),
                                     json::required<WeightCodec>("weight", &WeightedChild::weight));
}

constexpr auto json_schema(json::Tag<GridContainer>) {
  return json::record<GridContainer>(
      "GridContainer", json::required("id", &GridContainer::id),
      json::required<WeightListCodec>("colWeights", &GridContainer::col_weights),
      json::required<WeightListCodec>("rowWeights", &GridContainer::row_weights),
      json::required("cells", &GridContainer::cells));
}

constexpr auto json_schema(json::Tag<GridCell>) {
  return json::record<GridCell>(
      "GridCell", json::required("node", &GridCell::node), json::required("row", &GridCell::row),
      json::required("col", &GridCell::col), json::required("rowSpan", &GridCell::row_span),
      json::required("colSpan", &GridCell::col_span));
}

constexpr auto json_schema(json::Tag<LayoutTree>) {
  return json::record<LayoutTree>("LayoutTree", json::required("root", &LayoutTree::root));
}

}  // namespace kavo::domain::layout

namespace kavo::json {

// A node is an object whose `type` names the variant and whose `node` holds
// its record, in either order; other keys are skipped. When `node` comes
// first its value is held until the variant is known. The array form is
// [variant, record]. Defined for TextReader and TreeReader.
template <>
struct Codec<domain::layout::LayoutNode> {
  template <class In>
  static bool read(In& in, domain::layout::LayoutNode& out);
  // `type` first, then `node`.
  static void write(Writer& w, const domain::layout::LayoutNode& node);
};

}  // namespace kavo::json
