// The registration of each group of the window's own command bodies. A
// group that holds its use cases from registration on takes them from the
// core's modules.
#pragma once

#include <memory>

#include "desktop/ipc/router.hpp"

namespace kavo::backend::core {
class BackendCore;
}  // namespace kavo::backend::core
namespace kavo::domain {
class ModelServerRuntime;
}  // namespace kavo::domain

namespace kavo::desktop::commands {

// One word as a POSIX shell reads it back: unchanged when made only of
// ASCII letters, digits and -./:=_, "''" when empty, else between
// apostrophes with each apostrophe written '\''.
std::string shell_escape(std::string_view word);
// The command line the runtime would run for the `config` argument; a
// runtime refusal is INVALID whatever its own code.
ipc::BodyResult preview_model_server_command(domain::ModelServerRuntime& runtime, ipc::Call& call);

void register_layout_bodies(ipc::Router& router);
void register_terminal_bodies(ipc::Router& router);
void register_chat_bodies(ipc::Router& router);
void register_launch_bodies(ipc::Router& router);
void register_live_agent_bodies(ipc::Router& router);
void register_delivery_bodies(ipc::Router& router);
void register_resume_bodies(ipc::Router& router);
// The clone of the seeded OpenCode profile, the model server command line
// and the plugins folder.
void register_configuration_bodies(ipc::Router& router, const backend::core::BackendCore& core);
// The embedded server and its exposure settings.
void register_embedded_server_bodies(ipc::Router& router);

}  // namespace kavo::desktop::commands
