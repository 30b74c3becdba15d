// View windows: building one for a panel, announcing it, reopening the
// windows open at the last exit with their geometry, and capturing a
// window's state for the shutdown to save.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/app_state.hpp"
#include "desktop/view_panel.hpp"
#include "desktop/window_shell.hpp"
#include "domain/layout/window_state.hpp"

namespace kavo::desktop {

inline constexpr std::string_view kMainLabel = "main";

// The main window of the application context.
WindowSpec main_window_spec(bool visible = true);

// Creates the panel's window (visible unless `visible` says otherwise) and
// registers its close handler, which announces "closed".
ShellResult<void> build_view_window(WindowShell& shell, ViewPanel panel,
                                    std::optional<bool> visible = std::nullopt);

// "view-window://lifecycle"; a failure to emit is dropped.
void emit_view_window_lifecycle(WindowShell& shell, std::string_view kind, ViewPanel panel,
                                std::string_view label);

// Monitor check, size and position, fullscreen or maximized, then
// visibility; every failing call is dropped.
void apply_persisted_window_state(WindowShell& shell, std::string_view label,
                                  const domain::layout::PersistedWindowState& state);

// Reopens the view windows of the saved snapshot and applies the main
// window's saved geometry; does nothing without state or snapshot.
void restore_open_webview_windows(WindowShell& shell, const AppState* state);

// None for a label that is neither "main" nor a view window's.
std::optional<domain::layout::PersistedWindowState> capture_window_state(WindowShell& shell,
                                                                         std::string_view label);

}  // namespace kavo::desktop
