// The registration of each group of workspace command bodies. A group that
// holds its use cases from registration on takes them from the workspace's
// modules.
#pragma once

#include <memory>

#include "desktop/ipc/router.hpp"

namespace kavo::backend::core {
struct RemoteModule;
}
namespace kavo::domain {
class ModelServerRuntime;
}  // namespace kavo::domain

namespace kavo::desktop::commands {

class Workspace;

// One word as a POSIX shell reads it back: unchanged when made only of
// ASCII letters, digits and -./:=_, "''" when empty, else between
// apostrophes with each apostrophe written '\''.
std::string shell_escape(std::string_view word);
// The command line the runtime would run for the `config` argument; a
// runtime refusal is INVALID whatever its own code.
ipc::BodyResult preview_model_server_command(domain::ModelServerRuntime& runtime,
                                             const ipc::Call& call);

void register_layout_bodies(ipc::Router& router);
void register_terminal_bodies(ipc::Router& router);
void register_project_bodies(ipc::Router& router);
void register_chat_bodies(ipc::Router& router);
void register_agent_bodies(ipc::Router& router);
void register_work_state_bodies(ipc::Router& router);
void register_launch_bodies(ipc::Router& router);
void register_live_agent_bodies(ipc::Router& router);
void register_background_bodies(ipc::Router& router, const Workspace& ws);
void register_delivery_bodies(ipc::Router& router);
void register_resume_bodies(ipc::Router& router, const Workspace& ws);
void register_conversation_bodies(ipc::Router& router, const Workspace& ws);
// The clone of the seeded OpenCode profile, embedders, model servers
// and the plugins folder.
void register_configuration_bodies(ipc::Router& router, const Workspace& ws);
// The plugin manager, the deletion of a model server, the answer to the
// embedder suggestion.
void register_plugin_bodies(ipc::Router& router, const Workspace& ws);
// Paired devices, the embedded server and its exposure settings.
void register_device_bodies(ipc::Router& router,
                            std::shared_ptr<backend::core::RemoteModule> remote);

}  // namespace kavo::desktop::commands
