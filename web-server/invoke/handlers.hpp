// The handlers of the remote commands that are not defined once for both
// doors: the project opened without its window's services, the health
// probe that needs no core, the background task commands that also check
// the project a caller names, the stop of a live agent (it changes the
// core's turn watches) and the clone of the seeded OpenCode profile (the
// doors answer a missing request differently). Each reads its arguments,
// runs the backend and converts the output as the window does.
#pragma once

#include "web-server/invoke/handler.hpp"

namespace kavo::web_server {

#define KAVO_INVOKE_HANDLER(name) Outcome invoke_##name(const CommandArgs& args, const ServerCore& server)

KAVO_INVOKE_HANDLER(open_project);
KAVO_INVOKE_HANDLER(health);
KAVO_INVOKE_HANDLER(cancel_background_task);
KAVO_INVOKE_HANDLER(retry_background_task);
KAVO_INVOKE_HANDLER(stop_live_agent);
KAVO_INVOKE_HANDLER(clone_opencode_profile_from_seed);

#undef KAVO_INVOKE_HANDLER

}  // namespace kavo::web_server
