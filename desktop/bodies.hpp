// The command bodies that live beside the router: the health check, the
// focused project, the exit guard and its confirmation, and pairing codes.
#pragma once

#include <memory>

#include "desktop/exit.hpp"
#include "desktop/ipc/router.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::desktop {

inline constexpr std::string_view kFocusedProjectChanged = "focused-project://changed";

void register_shell_bodies(ipc::Router& router, std::shared_ptr<WindowShell> shell,
                           std::shared_ptr<AppState> state);

}  // namespace kavo::desktop
