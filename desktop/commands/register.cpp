#include "desktop/commands/register.hpp"

#include "backend/core/backend_core.hpp"
#include "base/invariant.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/defined.hpp"
#include "desktop/commands/window_door.hpp"

namespace kavo::desktop::commands {

void register_workspace_commands(ipc::Router& router, std::shared_ptr<WindowShell> shell,
                                 std::shared_ptr<AppState> state) {
  KAVO_INVARIANT(state->core != nullptr, "workspace commands registered without a backend core");
  state->window_door = std::make_shared<WindowDoor>(state->core, std::move(shell),
                                                    state->pty_bridge, state->chat_bridge);
  register_layout_bodies(router);
  register_terminal_bodies(router);
  register_chat_bodies(router);
  register_launch_bodies(router);
  register_live_agent_bodies(router);
  register_delivery_bodies(router);
  register_resume_bodies(router);
  register_configuration_bodies(router, *state->core);
  register_embedded_server_bodies(router);
  register_defined_bodies(router, state->core);
}

}  // namespace kavo::desktop::commands
