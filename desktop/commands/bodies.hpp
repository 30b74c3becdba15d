// The registration of each group of workspace command bodies.
#pragma once

#include <memory>

#include "backend/core/backend_core.hpp"
#include "desktop/ipc/router.hpp"

namespace kavo::desktop::commands {

void register_layout_bodies(ipc::Router& router);
void register_terminal_bodies(ipc::Router& router);
void register_project_bodies(ipc::Router& router);
void register_chat_bodies(ipc::Router& router);
void register_agent_bodies(ipc::Router& router);
void register_git_bodies(ipc::Router& router, const backend::core::BackendCore& core);
void register_work_state_bodies(ipc::Router& router);
void register_launch_bodies(ipc::Router& router);
void register_live_agent_bodies(ipc::Router& router);
void register_background_bodies(ipc::Router& router, const backend::core::BackendCore& core);
void register_delivery_bodies(ipc::Router& router);
void register_resume_bodies(ipc::Router& router, const backend::core::BackendCore& core);
void register_conversation_bodies(ipc::Router& router, const backend::core::BackendCore& core);
// Permissions, profiles and the first run, providers.
void register_configuration_bodies(ipc::Router& router,
                                   std::shared_ptr<backend::core::BackendCore> core);
// Tickets, their notebooks and chat, and sprints.
void register_ticket_and_sprint_bodies(ipc::Router& router,
                                       std::shared_ptr<backend::core::BackendCore> core);
// Memory notes, skills and the skills of agents, the user's templates.
void register_knowledge_bodies(ipc::Router& router,
                               std::shared_ptr<backend::core::BackendCore> core);

}  // namespace kavo::desktop::commands
