#include "domain/layout/workspace.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "json/codec.hpp"

namespace kavo::domain::layout {

std::expected<Workspace, LayoutError> Workspace::move_tab_to_new_window(TabId tab,
                                                                        WindowId new_window) const {
  std::vector<Window> out = windows;
  for (auto window = out.begin(); window != out.end(); ++window) {
    auto found = std::find_if(window->tabs.begin(), window->tabs.end(),
                              [&](const Tab& t) { return t.id == tab; });
    if (found == window->tabs.end()) continue;

    Tab moved = std::move(*found);
    window->tabs.erase(found);
    if (window->tabs.empty())
      out.erase(window);
    else if (window->active_tab == moved.id)
      window->active_tab = window->tabs.front().id;

    const TabId active = moved.id;
    std::vector<Tab> tabs;
    tabs.push_back(std::move(moved));
    out.push_back(Window{new_window, std::move(tabs), active});
    return Workspace{std::move(out)};
  }
  return std::unexpected(LayoutError{LayoutError::TabNotFound{tab}});
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<Tab>) {
  using R = Tab;
  return json::record<R>("Tab", json::required("id", &R::id),
                         json::required("projectId", &R::project_id),
                         json::required("layout", &R::layout));
}
KAVO_JSON_DEFINE(Tab)

constexpr auto json_schema(json::Tag<Window>) {
  using R = Window;
  return json::record<R>("Window", json::required("id", &R::id), json::required("tabs", &R::tabs),
                         json::required("activeTab", &R::active_tab));
}
KAVO_JSON_DEFINE(Window)

constexpr auto json_schema(json::Tag<Workspace>) {
  using R = Workspace;
  return json::record<R>("Workspace", json::required("windows", &R::windows));
}
KAVO_JSON_DEFINE(Workspace)

}  // namespace kavo::domain::layout
