// The agent, live-agent and conversation commands: each reads its
// arguments, opens its project (the live list only selects by its id) and
// runs the core's use case, answered through the conversions the desktop
// door uses too.
#include "application/agent/inspect.hpp"
#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/change_profile.hpp"
#include "application/agent/resume.hpp"
#include "application/conversation/paginate.hpp"
#include "application/orchestrator/service.hpp"
#include "application/template/sync.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/workstate/actions.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/conversations.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/dto/agent_conversion.hpp"
#include "backend/dto/agent_requests.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

using backend::core::BackendCore;

// `agentId` through `string_arg`, read once the project is open.
ArgResult<domain::AgentId> agent_command_agent(const CommandArgs& args, std::string_view command) {
  const std::string_view id = KAVO_TRY(string_arg(args, "agentId", command));
  return dto::parse_agent_id(id);
}

}  // namespace

Outcome invoke_list_agents(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const domain::Project p = KAVO_TRY(named_project(core, args, "list_agents"));
  return answer(KAVO_TRY(core.agents->list_agents->execute(p)));
}

Outcome invoke_create_agent(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::CreateAgentRequestDto>("create_agent", args, core));
  const domain::ProfileId profile = KAVO_TRY(dto::parse_profile_id(r.profile_id));
  return answer(KAVO_TRY(core.agents->create_agent_from_scratch->execute(
      {std::move(p), std::move(r.name), std::move(r.initial_content), profile})));
}

Outcome invoke_create_agent_from_template(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::CreateAgentFromTemplateRequestDto>(
      "create_agent_from_template", args, core));
  const auto input = KAVO_TRY(r.into_input(std::move(p)));
  return answer(KAVO_TRY(core.templates->create_agent_from_template->execute(input)));
}

Outcome invoke_delete_agent(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  domain::Project p = KAVO_TRY(named_project(core, args, "delete_agent"));
  const domain::AgentId agent = KAVO_TRY(agent_command_agent(args, "delete_agent"));
  KAVO_TRY(core.agents->delete_agent->execute({std::move(p), agent}));
  return answer_null();
}

Outcome invoke_read_agent_context(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  domain::Project p = KAVO_TRY(named_project(core, args, "read_agent_context"));
  const domain::AgentId agent = KAVO_TRY(agent_command_agent(args, "read_agent_context"));
  return answer(dto::ReadAgentContextResponseDto{
      KAVO_TRY(core.agents->read_agent_context->execute({std::move(p), agent}))});
}

Outcome invoke_update_agent_context(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::UpdateAgentContextRequestDto>(
      "update_agent_context", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  KAVO_TRY(core.agents->update_agent_context->execute({std::move(p), std::move(r.content), agent}));
  return answer_null();
}

Outcome invoke_change_agent_profile(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::ChangeAgentProfileRequestDto>(
      "change_agent_profile", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  const domain::ProfileId profile = KAVO_TRY(dto::parse_profile_id(r.profile_id));
  return answer(dto::change_agent_profile_dto(KAVO_TRY(
      core.agents->change_agent_profile->execute({std::move(p), agent, profile, r.rows, r.cols}))));
}

Outcome invoke_detect_agent_drift(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const domain::Project p = KAVO_TRY(named_project(core, args, "detect_agent_drift"));
  return answer(dto::agent_drift_list_dto(KAVO_TRY(core.templates->detect_agent_drift->execute(p))));
}

Outcome invoke_sync_agent_with_template(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::SyncAgentWithTemplateRequestDto>(
      "sync_agent_with_template", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  return answer(dto::sync_result_dto(
      KAVO_TRY(core.templates->sync_agent_with_template->execute({std::move(p), agent}))));
}

// Selects by the id alone: a project that does not exist has no session.
Outcome invoke_list_live_agents(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const std::string_view id = KAVO_TRY(string_arg(args, "projectId", "list_live_agents"));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(id));
  (void)core.terminals->forget_ended_agents->execute();
  application::LiveSessions live(core.ports->terminal_sessions, core.ports->structured_sessions);
  return answer(dto::live_agent_list_dto(live.live_agent_snapshots(), project));
}

// As the desktop's stop: the turn watches of the agent and of those it
// waits on go first, so none reports a turn of a stopped session.
Outcome invoke_stop_live_agent(const CommandArgs& args, const ServerCore& server) {
  auto& core = core_of(server);
  auto [r, p] =
      KAVO_TRY(read_record_and_project<dto::StopLiveAgentRequestDto>("stop_live_agent", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  core.stop_turn_watch(p.id, agent);
  for (const domain::AgentId& other : core.orchestrator->orchestrator->active_wait_dependencies(agent))
    core.stop_turn_watch(p.id, other);
  return answer(dto::stop_live_agent_dto(KAVO_TRY(core.orchestrator->stop_live_agent->execute(p, agent))));
}

Outcome invoke_attach_live_agent(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(
      read_record_and_project<dto::AttachLiveAgentRequestDto>("attach_live_agent", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  const domain::NodeId node = KAVO_TRY(dto::parse_node_id(r.node_id));
  return answer(dto::attach_live_agent_dto(
      KAVO_TRY(core.orchestrator->attach_live_agent->execute(p.id, agent, node))));
}

Outcome invoke_list_resumable_agents(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const domain::Project p = KAVO_TRY(named_project(core, args, "list_resumable_agents"));
  return answer(dto::resumable_agent_list_dto(KAVO_TRY(core.agents->list_resumable_agents->execute(p))));
}

// The conversation id goes on as text: the inspector keeps it inside the
// agent's transcript folder.
Outcome invoke_inspect_conversation(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::InspectConversationRequestDto>(
      "inspect_conversation", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  return answer(dto::conversation_details_dto(KAVO_TRY(core.conversations->inspect_conversation->execute(
      {std::move(p), std::move(r.conversation_id), agent}))));
}

Outcome invoke_read_conversation_page(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::ReadConversationPageRequestDto>(
      "read_conversation_page", args, core));
  const domain::ConversationId conversation = KAVO_TRY(dto::parse_conversation_id(r.conversation_id));
  return answer(dto::turn_page_dto(KAVO_TRY(core.conversations->read_conversation_page->execute(
      p.root.text(), conversation, r.limit.value_or(0), r.cursor()))));
}

}  // namespace kavo::web_server
