// Every command defined once for the doors, subsystem by subsystem. Each
// door walks them and serves those its definition gives it:
//
//   for_each_command([&](const auto& command) {
//     if (served_remotely(command.doors)) ...;
//   });
#pragma once

#include "backend/commands/agents.hpp"
#include "backend/commands/background.hpp"
#include "backend/commands/conversations.hpp"
#include "backend/commands/devices.hpp"
#include "backend/commands/embedders.hpp"
#include "backend/commands/git.hpp"
#include "backend/commands/layouts.hpp"
#include "backend/commands/live_agents.hpp"
#include "backend/commands/memory.hpp"
#include "backend/commands/model_servers.hpp"
#include "backend/commands/permissions.hpp"
#include "backend/commands/plugins.hpp"
#include "backend/commands/profiles.hpp"
#include "backend/commands/projects.hpp"
#include "backend/commands/providers.hpp"
#include "backend/commands/skills.hpp"
#include "backend/commands/templates.hpp"
#include "backend/commands/tickets.hpp"

namespace kavo::backend::commands {

template <class F>
void for_each_command(F&& f) {
  for_each_ticket_command(f);
  for_each_provider_command(f);
  for_each_git_command(f);
  for_each_project_command(f);
  for_each_layout_command(f);
  for_each_background_command(f);
  for_each_embedder_command(f);
  for_each_device_command(f);
  for_each_plugin_command(f);
  for_each_model_server_command(f);
  for_each_agent_command(f);
  for_each_live_agent_command(f);
  for_each_conversation_command(f);
  for_each_permission_command(f);
  for_each_memory_command(f);
  for_each_skill_command(f);
  for_each_template_command(f);
  for_each_profile_command(f);
}

}  // namespace kavo::backend::commands
