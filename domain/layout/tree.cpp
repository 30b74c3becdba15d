#include "domain/layout/tree.hpp"

#include <array>
#include <string_view>
#include <type_traits>

#include "json/codec.hpp"

namespace kavo::domain::layout {

bool operator==(const CustomPluginLayoutCell& a, const CustomPluginLayoutCell& b) {
  if (a.id != b.id || a.plugin_id != b.plugin_id || a.layout_type != b.layout_type) return false;
  if (a.state == b.state) return true;
  json::Value x = a.state;
  json::Value y = b.state;
  x.sort_keys();
  y.sort_keys();
  return x == y;
}

// ------------------------------------------------------------------ JSON

namespace {

// A plugin's state is held as read, its objects ordered by key (the last of
// a repeated key kept), and written ordered likewise.
struct PluginStateCodec {
  static bool read(auto& in, json::Value& out) {
    if (!in.capture(out)) return false;
    out.sort_keys();
    return true;
  }
  static std::string describe(json::Describer&) { return "Json"; }
  static void write(json::Writer& w, const json::Value& v) {
    // States read from JSON are already ordered; one built in code may not be.
    json::Value sorted = v;
    sorted.sort_keys();
    w.value(sorted);
  }
};

}  // namespace

constexpr auto json_schema(json::Tag<LeafCell>) {
  using R = LeafCell;
  return json::record<R>(
      "LeafCell", json::required("id", &R::id),
      json::defaulted("session", &R::session, json::omit_absent),
      json::defaulted("agent", &R::agent, json::omit_absent),
      json::defaulted("conversationId", &R::conversation_id, json::omit_absent),
      json::defaulted("engineSessionId", &R::engine_session_id, json::omit_absent),
      json::defaulted("agentWasRunning", &R::agent_was_running, json::omit_default));
}
KAVO_JSON_DEFINE(LeafCell)

constexpr auto json_schema(json::Tag<CustomPluginLayoutCell>) {
  using R = CustomPluginLayoutCell;
  return json::record<R>("CustomPluginLayoutCell", json::required("id", &R::id),
                         json::required("pluginId", &R::plugin_id),
                         json::required("layoutType", &R::layout_type),
                         json::defaulted<PluginStateCodec>("state", &R::state));
}
KAVO_JSON_DEFINE(CustomPluginLayoutCell)

constexpr auto json_schema(json::Tag<Direction>) {
  return json::names<Direction>({{Direction::Row, "row"}, {Direction::Column, "column"}});
}
KAVO_JSON_DEFINE(Direction)

constexpr auto json_schema(json::Tag<SplitContainer>) {
  using R = SplitContainer;
  return json::record<R>("SplitContainer", json::required("id", &R::id),
                         json::required("direction", &R::direction),
                         json::required("children", &R::children));
}
KAVO_JSON_DEFINE(SplitContainer)

constexpr auto json_schema(json::Tag<WeightedChild>) {
  using R = WeightedChild;
  return json::record<R>("WeightedChild", json::required("node", &R::node),
                         json::required("weight", &R::weight));
}
KAVO_JSON_DEFINE(WeightedChild)

constexpr auto json_schema(json::Tag<GridContainer>) {
  using R = GridContainer;
  return json::record<R>(
      "GridContainer", json::required("id", &R::id), json::required("colWeights", &R::col_weights),
      json::required("rowWeights", &R::row_weights), json::required("cells", &R::cells));
}
KAVO_JSON_DEFINE(GridContainer)

constexpr auto json_schema(json::Tag<GridCell>) {
  using R = GridCell;
  return json::record<R>("GridCell", json::required("node", &R::node),
                         json::required("row", &R::row), json::required("col", &R::col),
                         json::required("rowSpan", &R::row_span),
                         json::required("colSpan", &R::col_span));
}
KAVO_JSON_DEFINE(GridCell)

constexpr auto json_schema(json::Tag<LayoutTree>) {
  using R = LayoutTree;
  return json::record<R>("LayoutTree", json::required("root", &R::root));
}
KAVO_JSON_DEFINE(LayoutTree)

}  // namespace kavo::domain::layout

namespace kavo::json {
namespace {

using domain::layout::CustomPluginLayoutCell;
using domain::layout::GridContainer;
using domain::layout::LayoutNode;
using domain::layout::LeafCell;
using domain::layout::SplitContainer;

// In the order of the variants; refusals list them in this order too.
constexpr std::array<std::string_view, 4> kNodeNames{"leaf", "split", "grid", "customPluginLayout"};
constexpr std::string_view kNodeExpected = "adjacently tagged enum LayoutNode";

template <class In>
bool read_record_of(In& in, std::size_t index, LayoutNode& out) {
  switch (index) {
    case 0: return Codec<LeafCell>::read(in, out.emplace<LeafCell>());
    case 1: return Codec<SplitContainer>::read(in, out.emplace<SplitContainer>());
    case 2: return Codec<GridContainer>::read(in, out.emplace<GridContainer>());
    default: return Codec<CustomPluginLayoutCell>::read(in, out.emplace<CustomPluginLayoutCell>());
  }
}

// A record held before its variant was known reads by the rules of
// collected content, whatever the source it came from.
template <class In>
bool read_held(In& in, const Value& held, std::size_t index, LayoutNode& out) {
  TreeReader tree(held, true);
  if (read_record_of(tree, index, out)) return true;
  return in.fail_with(tree.error());
}

template <class In>
bool read_object(In& in, LayoutNode& out) {
  if (!in.enter_object()) return false;
  std::optional<std::size_t> index;
  bool node_seen = false;
  // The record when `node` comes first: copied out of text; in a tree, the
  // value itself, which outlives this read.
  Value held_copy;
  const Value* held = nullptr;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!in.next_key(key, more)) return false;
    if (!more) break;
    if (key == "type") {
      if (index) return in.fail(duplicate_field("type"));
      std::size_t i = 0;
      if (!in.colon() || !read_name(in, kNodeNames, i)) return false;
      index = i;
      if (held != nullptr && !read_held(in, *held, i, out)) return false;
    } else if (key == "node") {
      if (node_seen) return in.fail(duplicate_field("node"));
      node_seen = true;
      if (!in.colon()) return false;
      if (index) {
        if (!read_record_of(in, *index, out)) return false;
      } else if constexpr (requires { in.current(); }) {
        in.peek();
        held = in.current();
        if (!in.skip()) return false;
      } else {
        if (!in.capture(held_copy)) return false;
        held = &held_copy;
      }
    } else if (!in.colon() || !in.skip()) {
      return false;
    }
  }
  if (!in.leave_object()) return false;
  if (!index) return in.fail(missing_field("type"));
  if (!node_seen) return in.fail(missing_field("node"));
  return true;
}

template <class In>
bool read_array(In& in, LayoutNode& out) {
  if (!in.enter_array()) return false;
  bool more = false;
  if (!in.next_element(more)) return false;
  if (!more) return in.fail(invalid_length(0, kNodeExpected));
  std::size_t index = 0;
  if (!read_variant_tag(in, kNodeNames, index)) return false;
  if (!in.next_element(more)) return false;
  if (!more) return in.fail(invalid_length(1, kNodeExpected));
  if (!read_record_of(in, index, out)) return false;
  if constexpr (requires { in.remaining(); }) {
    if (in.remaining() != 0)
      return in.fail(invalid_length(in.length(), detail::elements_in_sequence(2)));
  }
  return in.leave_array();
}

template <class In>
bool read_node(In& in, LayoutNode& out) {
  switch (in.peek()) {
    case Token::Object: return read_object(in, out);
    case Token::Array: return read_array(in, out);
    default: return in.fail_invalid_type(kNodeExpected);
  }
}

void write_node(Writer& w, const LayoutNode& node) {
  w.begin_object();
  w.key("type");
  w.string(kNodeNames[node.index()]);
  w.key("node");
  std::visit([&](const auto& record) { Codec<std::decay_t<decltype(record)>>::write(w, record); },
             node);
  w.end_object();
}

}  // namespace
}  // namespace kavo::json

namespace kavo::domain::layout {

bool json_read(json::TextReader& in, LayoutNode& out) { return json::read_node(in, out); }
bool json_read(json::TreeReader& in, LayoutNode& out) { return json::read_node(in, out); }
void json_write(json::Writer& w, const LayoutNode& node) { json::write_node(w, node); }
// Each alternative's record under `node`, its name under `type`.
std::string json_describe(json::Describer& d, json::Tag<LayoutNode>) {
  return d.named("LayoutNode", qualified_type_name<LayoutNode>(), [&d] {
    const std::string records[] = {json::describe<LeafCell>(d), json::describe<SplitContainer>(d),
                                   json::describe<GridContainer>(d),
                                   json::describe<CustomPluginLayoutCell>(d)};
    std::string out;
    for (std::size_t i = 0; i < json::kNodeNames.size(); ++i)
      out += fmt::format("\n  | {{ type: \"{}\"; node: {} }}", json::kNodeNames[i], records[i]);
    return out;
  });
}

}  // namespace kavo::domain::layout
