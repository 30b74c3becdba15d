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

KAVO_INVOKE_HANDLER(list_projects);
KAVO_INVOKE_HANDLER(open_project);
KAVO_INVOKE_HANDLER(read_project_context);
KAVO_INVOKE_HANDLER(update_project_context);
KAVO_INVOKE_HANDLER(get_project_work_state);
KAVO_INVOKE_HANDLER(first_run_state);
KAVO_INVOKE_HANDLER(health);


KAVO_INVOKE_HANDLER(list_background_tasks);
KAVO_INVOKE_HANDLER(cancel_background_task);
KAVO_INVOKE_HANDLER(retry_background_task);


KAVO_INVOKE_HANDLER(list_embedder_profiles);
KAVO_INVOKE_HANDLER(save_embedder_profile);
KAVO_INVOKE_HANDLER(delete_embedder_profile);
KAVO_INVOKE_HANDLER(describe_embedder_engines);

// Agents, their profile and template, live agents and conversations.
KAVO_INVOKE_HANDLER(list_agents);
KAVO_INVOKE_HANDLER(create_agent);
KAVO_INVOKE_HANDLER(create_agent_from_template);
KAVO_INVOKE_HANDLER(delete_agent);
KAVO_INVOKE_HANDLER(read_agent_context);
KAVO_INVOKE_HANDLER(update_agent_context);
KAVO_INVOKE_HANDLER(change_agent_profile);
KAVO_INVOKE_HANDLER(detect_agent_drift);
KAVO_INVOKE_HANDLER(sync_agent_with_template);
KAVO_INVOKE_HANDLER(list_live_agents);
KAVO_INVOKE_HANDLER(stop_live_agent);
KAVO_INVOKE_HANDLER(attach_live_agent);
KAVO_INVOKE_HANDLER(list_resumable_agents);
KAVO_INVOKE_HANDLER(inspect_conversation);
KAVO_INVOKE_HANDLER(read_conversation_page);
// The clone of the seeded OpenCode profile.
KAVO_INVOKE_HANDLER(clone_opencode_profile_from_seed);

#undef KAVO_INVOKE_HANDLER

}  // namespace kavo::web_server
