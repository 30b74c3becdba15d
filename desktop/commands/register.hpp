// The window's command bodies: those defined for the doors
// (backend/commands/) and the window's own (terminals, chats, launches,
// the move of a tab into a window of its own...). Registering builds the
// window's door over the backend core and hands it to the application
// state, which owns its threads from then on.
//
//   register_workspace_commands(router, shell, state);
//
// The state must hold a core (`state->core`).
#pragma once

#include <memory>

#include "desktop/app_state.hpp"
#include "desktop/ipc/router.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::desktop::commands {

void register_workspace_commands(ipc::Router& router, std::shared_ptr<WindowShell> shell,
                                 std::shared_ptr<AppState> state);

}  // namespace kavo::desktop::commands
