// Every command defined once for the doors, subsystem by subsystem. Each
// door walks them and serves those its definition gives it:
//
//   for_each_command([&](const auto& command) {
//     if (served_remotely(command.doors)) ...;
//   });
#pragma once

#include "backend/commands/git.hpp"
#include "backend/commands/memory.hpp"
#include "backend/commands/permissions.hpp"
#include "backend/commands/profiles.hpp"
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
  for_each_permission_command(f);
  for_each_memory_command(f);
  for_each_skill_command(f);
  for_each_template_command(f);
  for_each_profile_command(f);
}

}  // namespace kavo::backend::commands
