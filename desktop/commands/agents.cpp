// The agent manifest of a project and the agents' context files.
#include "backend/core/modules/agents.hpp"

#include "application/agent/lifecycle.hpp"
#include "application/template/sync.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/dto/agent_conversion.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult list_agents(Call& call) {
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  auto agents = ws.agents->list_agents->execute(project);
  if (!agents) return fail(agents.error());
  return answer(*agents);
}

BodyResult create_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::CreateAgentRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::ProfileId profile = KAVO_TRY(dto::parse_profile_id(request.profile_id));
  auto agent = ws.agents->create_agent_from_scratch->execute(
      {std::move(project), request.name, request.initial_content, profile});
  if (!agent) return fail(agent.error());
  return answer(*agent);
}

BodyResult delete_agent(Call& call) {
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(text_arg(call, 1)));
  if (auto r = ws.agents->delete_agent->execute({std::move(project), agent}); !r)
    return fail(r.error());
  return answer_null();
}

BodyResult read_agent_context(Call& call) {
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(text_arg(call, 1)));
  auto text = ws.agents->read_agent_context->execute({std::move(project), agent});
  if (!text) return fail(text.error());
  return answer(dto::ReadAgentContextResponseDto{std::move(*text)});
}

BodyResult update_agent_context(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::UpdateAgentContextRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  if (auto r =
          ws.agents->update_agent_context->execute({std::move(project), request.content, agent});
      !r)
    return fail(r.error());
  return answer_null();
}

BodyResult create_agent_from_template(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::CreateAgentFromTemplateRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const auto input = KAVO_TRY(request.into_input(std::move(project)));
  auto agent = ws.templates->create_agent_from_template->execute(input);
  if (!agent) return fail(agent.error());
  return answer(*agent);
}

BodyResult detect_agent_drift(Call& call) {
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  auto drifts = ws.templates->detect_agent_drift->execute(project);
  if (!drifts) return fail(drifts.error());
  return answer(dto::agent_drift_list_dto(*drifts));
}

BodyResult sync_agent_with_template(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::SyncAgentWithTemplateRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  auto out = ws.templates->sync_agent_with_template->execute({std::move(project), agent});
  if (!out) return fail(out.error());
  return answer(dto::sync_result_dto(*out));
}

}  // namespace

void register_agent_bodies(ipc::Router& router) {
  router.set_body("list_agents", list_agents);
  router.set_body("create_agent", create_agent);
  router.set_body("delete_agent", delete_agent);
  router.set_body("read_agent_context", read_agent_context);
  router.set_body("update_agent_context", update_agent_context);
  router.set_body("create_agent_from_template", create_agent_from_template);
  router.set_body("detect_agent_drift", detect_agent_drift);
  router.set_body("sync_agent_with_template", sync_agent_with_template);
}

}  // namespace kavo::desktop::commands
