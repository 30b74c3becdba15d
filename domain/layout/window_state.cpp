#include "domain/layout/window_state.hpp"

#include "json/codec.hpp"

namespace kavo::domain::layout {

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<PersistedWindowKind>) {
  return json::names<PersistedWindowKind>(
      {{PersistedWindowKind::Main, "main"}, {PersistedWindowKind::View, "view"}});
}
KAVO_JSON_DEFINE(PersistedWindowKind)

constexpr auto json_schema(json::Tag<PersistedWindowPosition>) {
  using R = PersistedWindowPosition;
  return json::record<R>("PersistedWindowPosition", json::required("x", &R::x),
                         json::required("y", &R::y));
}
KAVO_JSON_DEFINE(PersistedWindowPosition)

constexpr auto json_schema(json::Tag<PersistedWindowSize>) {
  using R = PersistedWindowSize;
  return json::record<R>("PersistedWindowSize", json::required("width", &R::width),
                         json::required("height", &R::height));
}
KAVO_JSON_DEFINE(PersistedWindowSize)

// Optional fields are also defaulted: in the array form each one reads as
// absent when the array ends before it, wherever it stands.
constexpr auto json_schema(json::Tag<PersistedMonitorState>) {
  using R = PersistedMonitorState;
  return json::record<R>("PersistedMonitorState",
                         json::defaulted("name", &R::name, json::omit_absent),
                         json::defaulted("scaleFactor", &R::scale_factor, json::omit_absent),
                         json::defaulted("position", &R::position, json::omit_absent),
                         json::defaulted("size", &R::size, json::omit_absent));
}
KAVO_JSON_DEFINE(PersistedMonitorState)

constexpr auto json_schema(json::Tag<PersistedWindowState>) {
  using R = PersistedWindowState;
  return json::record<R>(
      "PersistedWindowState", json::required("label", &R::label), json::required("kind", &R::kind),
      json::defaulted("panel", &R::panel, json::omit_absent),
      json::defaulted("projectId", &R::project_id, json::omit_absent),
      json::defaulted("url", &R::url, json::omit_absent), json::required("visible", &R::visible),
      json::required("maximized", &R::maximized), json::required("fullscreen", &R::fullscreen),
      json::defaulted("outerPosition", &R::outer_position, json::omit_absent),
      json::defaulted("outerSize", &R::outer_size, json::omit_absent),
      json::defaulted("monitor", &R::monitor, json::omit_absent),
      json::defaulted("lastFocusedAt", &R::last_focused_at, json::omit_absent));
}
KAVO_JSON_DEFINE(PersistedWindowState)

constexpr auto json_schema(json::Tag<WindowStateSnapshot>) {
  using R = WindowStateSnapshot;
  return json::record<R>("WindowStateSnapshot", json::required("version", &R::version),
                         json::required("windows", &R::windows));
}
KAVO_JSON_DEFINE(WindowStateSnapshot)

}  // namespace kavo::domain::layout
