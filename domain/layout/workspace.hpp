// The workspace: the windows the user has arranged and the tabs each one
// shows, every tab a project's pane layout. Stored as `workspace.json`.
#pragma once

#include <expected>
#include <vector>

#include "domain/ids.hpp"
#include "domain/layout/tree.hpp"
#include "json/declare.hpp"

namespace kavo::domain::layout {

struct Tab {
  TabId id;
  ProjectId project_id;
  LayoutTree layout;

  friend bool operator==(const Tab&, const Tab&) = default;
};

// Nothing ties `active_tab` to one of `tabs`, nor requires a tab at all.
struct Window {
  WindowId id;
  std::vector<Tab> tabs;
  TabId active_tab;

  friend bool operator==(const Window&, const Window&) = default;
};

struct Workspace {
  std::vector<Window> windows;

  // Takes the first tab with this id (windows, then tabs, in order) out of
  // its window, dropping the window if it empties, and appends a window of
  // its own with `new_window` as id. Neither validates the tab's layout nor
  // checks that `new_window` is unused. Fails only with `TabNotFound`.
  std::expected<Workspace, LayoutError> move_tab_to_new_window(TabId tab,
                                                               WindowId new_window) const;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

KAVO_JSON_CODEC(Tab);

KAVO_JSON_CODEC(Window);

KAVO_JSON_CODEC(Workspace);

}  // namespace kavo::domain::layout
