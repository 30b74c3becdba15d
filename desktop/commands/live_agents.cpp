// Moving a running agent to another layout cell, and stopping it after
// the agents it waits on.
#include "application/orchestrator/service.hpp"
#include "application/workstate/actions.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/dto/agent_conversion.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult attach_live_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::AttachLiveAgentRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  const domain::NodeId node = KAVO_TRY(dto::parse_node_id(request.node_id));
  auto out = ws.orchestrator->attach_live_agent->execute(project.id, agent, node);
  if (!out) return fail(out.error());
  return answer(dto::attach_live_agent_dto(*out));
}

BodyResult stop_live_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::StopLiveAgentRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  ws.runtime->stop_turn_watch(project.id, agent);
  for (const domain::AgentId& other :
       ws.orchestrator->orchestrator->active_wait_dependencies(agent))
    ws.runtime->stop_turn_watch(project.id, other);
  auto out = ws.orchestrator->stop_live_agent->execute(project, agent);
  if (!out) return fail(out.error());
  // A closed terminal takes no more typing.
  if (out->kind == application::LiveSessionKind::Pty) ws.writers.forget(out->session_id);
  return answer(dto::stop_live_agent_dto(*out));
}

}  // namespace

void register_live_agent_bodies(ipc::Router& router) {
  router.set_body("attach_live_agent", attach_live_agent);
  router.set_body("stop_live_agent", stop_live_agent);
}

}  // namespace kavo::desktop::commands
