#include "desktop/windows.hpp"

#include <unordered_set>

#include "backend/dto/window.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/ports/window_state_store.hpp"
#include "json/json.hpp"

namespace kavo::desktop {

using backend::dto::ViewWindowLifecycleEventDto;

namespace layout = domain::layout;

WindowSpec main_window_spec(bool visible) {
  return WindowSpec{std::string(kMainLabel),
                    "index.html",
                    "Kavo",
                    1280,
                    800,
                    std::nullopt,
                    std::nullopt,
                    visible};
}

ShellResult<void> build_view_window(WindowShell& shell, ViewPanel panel,
                                    std::optional<bool> visible) {
  const std::string label = panel.label();
  WindowSpec spec{
      label, panel.page(),          "Kavo - " + std::string(panel.title()), 1120, 760, 720,
      480,   visible.value_or(true)};
  if (auto created = shell.create_window(spec); !created) return created;
  WindowShell* s = &shell;
  return shell.on_close_requested(label, [s, panel, label] {
    emit_view_window_lifecycle(*s, "closed", panel, label);
    return false;
  });
}

void emit_view_window_lifecycle(WindowShell& shell, std::string_view kind, ViewPanel panel,
                                std::string_view label) {
  (void)shell.emit_all(kViewWindowLifecycleEvent,
                       json::write_compact(ViewWindowLifecycleEventDto{
                           std::string(kind), std::string(panel.name()), std::string(label)}));
}

namespace {

bool monitor_matches(const layout::PersistedMonitorState& stored, const MonitorInfo& m) {
  if (stored.name && m.name && *stored.name == *m.name) return true;
  return stored.position && stored.size && stored.position->x == m.position.x &&
         stored.position->y == m.position.y && stored.size->width == m.size.width &&
         stored.size->height == m.size.height;
}

}  // namespace

void apply_persisted_window_state(WindowShell& shell, std::string_view label,
                                  const layout::PersistedWindowState& state) {
  bool place = true;
  if (state.monitor) {
    auto monitors = shell.available_monitors();
    bool found = false;
    if (monitors)
      for (const MonitorInfo& m : *monitors)
        if (monitor_matches(*state.monitor, m)) found = true;
    if (!found) {
      // Geometry of a monitor that is gone would put the window off screen.
      (void)shell.center(label);
      place = false;
    }
  }
  if (place && state.outer_size) {
    (void)shell.set_size(label, {state.outer_size->width, state.outer_size->height});
    if (state.outer_position)
      (void)shell.set_position(label, {state.outer_position->x, state.outer_position->y});
  }
  if (state.fullscreen)
    (void)shell.set_fullscreen(label);
  else if (state.maximized)
    (void)shell.maximize(label);
  if (state.visible)
    (void)shell.show(label);
  else
    (void)shell.hide(label);
}

void restore_open_webview_windows(WindowShell& shell, const AppState* state) {
  if (state == nullptr) return;
  auto snapshot = state->backend->window_state_store()->load_window_state();
  if (!snapshot) return;
  std::unordered_set<std::string> seen;
  for (const layout::PersistedWindowState& entry : snapshot->windows) {
    if (entry.label.empty()) continue;
    // Only the first entry of a label counts, even when it is dropped below.
    if (!seen.insert(entry.label).second) continue;
    if (entry.kind == layout::PersistedWindowKind::View && !entry.panel) continue;
    if (entry.kind == layout::PersistedWindowKind::Main) {
      if (shell.has_window(kMainLabel)) apply_persisted_window_state(shell, kMainLabel, entry);
      continue;
    }
    std::optional<ViewPanel> panel;
    if (auto p = ViewPanel::parse(*entry.panel))
      panel = *p;
    else
      panel = persisted_view_identity_from_label(entry.label);
    if (!panel) continue;
    const std::string label = panel->label();
    if (shell.has_window(label)) continue;
    if (!build_view_window(shell, *panel, entry.visible)) continue;
    apply_persisted_window_state(shell, label, entry);
    emit_view_window_lifecycle(shell, "opened", *panel, label);
  }
}

std::optional<layout::PersistedWindowState> capture_window_state(WindowShell& shell,
                                                                 std::string_view label) {
  layout::PersistedWindowState out;
  if (label == kMainLabel) {
    out.kind = layout::PersistedWindowKind::Main;
  } else {
    auto panel = persisted_view_identity_from_label(label);
    if (!panel) return std::nullopt;
    out.kind = layout::PersistedWindowKind::View;
    out.panel = std::string(panel->name());
    out.url = panel->page();
  }
  if (auto p = shell.outer_position(label))
    out.outer_position = layout::PersistedWindowPosition{p->x, p->y};
  if (auto s = shell.outer_size(label))
    out.outer_size = layout::PersistedWindowSize{s->width, s->height};
  if (auto m = shell.current_monitor(label); m && *m) {
    const MonitorInfo& info = **m;
    out.monitor = layout::PersistedMonitorState{
        info.name, info.scale_factor,
        layout::PersistedWindowPosition{info.position.x, info.position.y},
        layout::PersistedWindowSize{info.size.width, info.size.height}};
  }
  out.label = std::string(label);
  const WindowFlags flags = shell.flags(label).value_or(WindowFlags{});
  out.visible = flags.visible;
  out.maximized = flags.maximized;
  out.fullscreen = flags.fullscreen;
  return out;
}

}  // namespace kavo::desktop
