// The handlers of the remote commands on projects, work state, background
// tasks and embedders not yet defined once for both doors. Each reads
// its arguments, resolves its project where it names one, runs one member
// of the backend core and converts the output with the conversion the
// desktop door uses too; none builds a use case, keeps state or publishes
// an event itself.
#pragma once

#include "web-server/invoke/handler.hpp"

namespace kavo::web_server {

#define KAVO_INVOKE_HANDLER(name) Outcome invoke_##name(const CommandArgs& args, const ServerCore& server)

KAVO_INVOKE_HANDLER(open_project);
KAVO_INVOKE_HANDLER(health);


KAVO_INVOKE_HANDLER(cancel_background_task);
KAVO_INVOKE_HANDLER(retry_background_task);



// Memory notes, their index and recall; the three permission families.
KAVO_INVOKE_HANDLER(list_memories);
KAVO_INVOKE_HANDLER(get_memory);
KAVO_INVOKE_HANDLER(create_memory);
KAVO_INVOKE_HANDLER(update_memory);
KAVO_INVOKE_HANDLER(delete_memory);
KAVO_INVOKE_HANDLER(read_memory_index);
KAVO_INVOKE_HANDLER(resolve_memory_links);
KAVO_INVOKE_HANDLER(recall_memory);
KAVO_INVOKE_HANDLER(get_project_permissions);
KAVO_INVOKE_HANDLER(update_project_permissions);
KAVO_INVOKE_HANDLER(update_agent_permissions);
KAVO_INVOKE_HANDLER(resolve_agent_permissions);
KAVO_INVOKE_HANDLER(get_project_system_permissions);
KAVO_INVOKE_HANDLER(update_project_system_permissions);
KAVO_INVOKE_HANDLER(update_agent_system_permissions);
KAVO_INVOKE_HANDLER(resolve_agent_system_permissions);
KAVO_INVOKE_HANDLER(get_mcp_tool_permissions);
KAVO_INVOKE_HANDLER(update_project_mcp_tool_permissions);
KAVO_INVOKE_HANDLER(update_agent_mcp_tool_permissions);
// The stop of a live agent; the other agent commands are defined once.
KAVO_INVOKE_HANDLER(stop_live_agent);
// Skills, templates and profiles.
KAVO_INVOKE_HANDLER(list_skills);
KAVO_INVOKE_HANDLER(create_skill);
KAVO_INVOKE_HANDLER(update_skill);
KAVO_INVOKE_HANDLER(delete_skill);
KAVO_INVOKE_HANDLER(assign_skill_to_agent);
KAVO_INVOKE_HANDLER(unassign_skill_from_agent);
KAVO_INVOKE_HANDLER(list_templates);
KAVO_INVOKE_HANDLER(create_template);
KAVO_INVOKE_HANDLER(update_template);
KAVO_INVOKE_HANDLER(delete_template);
KAVO_INVOKE_HANDLER(list_profiles);
KAVO_INVOKE_HANDLER(save_profile);
KAVO_INVOKE_HANDLER(delete_profile);
KAVO_INVOKE_HANDLER(detect_profiles);
KAVO_INVOKE_HANDLER(configure_profiles);
KAVO_INVOKE_HANDLER(reference_profiles);
KAVO_INVOKE_HANDLER(clone_opencode_profile_from_seed);

#undef KAVO_INVOKE_HANDLER

}  // namespace kavo::web_server
