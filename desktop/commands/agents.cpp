// The agent manifest of a project and the agents' context files.
#include "backend/dto/agents.hpp"

#include "backend/dto/agent_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult list_agents(Call& call) {
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  auto agents = ws.core->list_agents->execute(project);
  if (!agents) return fail(agents.error());
  return answer(*agents);
}

BodyResult create_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::CreateAgentRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::ProfileId profile = KAVO_TRY(dto::parse_profile_id(request.profile_id));
  auto agent =
      ws.create_agent.execute({std::move(project), request.name, request.initial_content, profile});
  if (!agent) return fail(agent.error());
  return answer(*agent);
}

BodyResult delete_agent(Call& call) {
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(text_arg(call, 1)));
  if (auto r = ws.delete_agent.execute({std::move(project), agent}); !r) return fail(r.error());
  return answer_null();
}

BodyResult read_agent_context(Call& call) {
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(text_arg(call, 1)));
  auto text = ws.read_agent_context.execute({std::move(project), agent});
  if (!text) return fail(text.error());
  return answer(dto::ReadAgentContextResponseDto{std::move(*text)});
}

BodyResult update_agent_context(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::UpdateAgentContextRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  if (auto r = ws.update_agent_context.execute({std::move(project), request.content, agent}); !r)
    return fail(r.error());
  return answer_null();
}

}  // namespace

void register_agent_bodies(ipc::Router& router) {
  router.set_body("list_agents", list_agents);
  router.set_body("create_agent", create_agent);
  router.set_body("delete_agent", delete_agent);
  router.set_body("read_agent_context", read_agent_context);
  router.set_body("update_agent_context", update_agent_context);
}

}  // namespace kavo::desktop::commands
