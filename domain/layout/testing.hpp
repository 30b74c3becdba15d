// Small builders for layout tests: ids from small numbers, nodes in one
// line, and JSON texts in which "@7" stands for the id numbered 7.
#pragma once

#include <fmt/core.h>

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/layout/tree.hpp"

namespace kavo::domain::layout::testing {

inline std::string uuid_text(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

template <class Id>
Id id(int n) {
  return Id::from_uuid(*Uuid::parse(uuid_text(n)));
}

inline NodeId nid(int n) { return id<NodeId>(n); }
inline SessionId sid(int n) { return id<SessionId>(n); }
inline AgentId aid(int n) { return id<AgentId>(n); }

// Replaces each "@<digits>" with the id text of that number.
inline std::string ids(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@' || i + 1 >= text.size() ||
        !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += text[i];
      continue;
    }
    int n = 0;
    while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))
      n = n * 10 + (text[++i] - '0');
    out += uuid_text(n);
  }
  return out;
}

inline LeafCell leaf_cell(int n) {
  LeafCell cell;
  cell.id = nid(n);
  return cell;
}
inline LayoutNode leaf(int n) { return leaf_cell(n); }

inline WeightedChild child(LayoutNode node, float weight = 1.0f) {
  return WeightedChild{std::move(node), weight};
}

inline LayoutNode split(int n, Direction d, std::vector<WeightedChild> children) {
  return SplitContainer{nid(n), d, std::move(children)};
}
inline LayoutNode row(int n, std::vector<WeightedChild> children) {
  return split(n, Direction::Row, std::move(children));
}

inline GridCell cell(LayoutNode node, std::uint16_t r, std::uint16_t c, std::uint16_t row_span = 1,
                     std::uint16_t col_span = 1) {
  return GridCell{std::move(node), r, c, row_span, col_span};
}

inline LayoutNode grid(int n, std::vector<float> cols, std::vector<float> rows,
                       std::vector<GridCell> cells) {
  return GridContainer{nid(n), std::move(cols), std::move(rows), std::move(cells)};
}

inline LayoutNode plugin(int n, json::Value state = {}) {
  return CustomPluginLayoutCell{nid(n), "acme.board", "kanban", std::move(state)};
}

}  // namespace kavo::domain::layout::testing
