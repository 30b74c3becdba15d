// Closing the main window: the exit work guard over the open projects, the
// close decision, the confirmation flag and the orderly shutdown.
//
// A close request of the main window computes the guard. With work in
// progress (or a guard that could not be computed) and no confirmation the
// close is refused and the pages get "app-exit-work-guard";
// `confirm_app_exit` sets the flag and asks the main
// window to close again. Otherwise the shutdown saves the windows, records
// which agents ran, kills the terminals, stops the local model servers and
// the embedded server, then closes the view windows.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "application/workstate/exit_guard.hpp"
#include "backend/dto/work_state.hpp"
#include "desktop/app_state.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::desktop {

inline constexpr std::string_view kAppExitWorkGuardEvent = "app-exit-work-guard";

// Process-wide; set by `confirm_app_exit`, consumed by exactly one close
// request of the main window.
std::atomic<bool>& exit_guard_confirmed();

// The empty guard without state.
application::AppResult<application::AppExitWorkGuardState> app_exit_work_guard_state(
    const AppState* state);

// What a guard that failed answers: work of unknown state, with the error.
application::AppExitWorkGuardState unknown_work_guard(std::string error);

backend::dto::AppExitWorkGuardStateDto guard_to_dto(
    const application::AppExitWorkGuardState& guard);

// Runs the shutdown when the exit was confirmed or nothing runs, and
// answers false (the close proceeds); otherwise emits the guard and answers
// true (the close is refused).
bool apply_main_close_decision(WindowShell& shell, const std::shared_ptr<AppState>& state,
                               application::AppExitWorkGuardState guard, bool confirmed,
                               const Spawn& spawn);

// Returns once the whole shutdown is done. With `spawn` the backend part
// runs on the runtime while the caller waits (the event-loop thread);
// without, it runs on the caller's thread (a runtime task).
void shutdown_app_after_confirm(WindowShell& shell, const std::shared_ptr<AppState>& state,
                                const Spawn& spawn);

// The close handler of the main window.
CloseHandler main_close_hook(std::shared_ptr<WindowShell> shell, std::shared_ptr<AppState> state,
                             Spawn spawn);

}  // namespace kavo::desktop
