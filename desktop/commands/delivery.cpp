// The page's side of typing delegations into agents' terminals: whether it
// types them itself, its acknowledgements, and the interrupt byte.
#include <fmt/format.h>

#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/service.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/dto/agent_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "diag/diag.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/project_store.hpp"

namespace kavo::desktop::commands {

namespace {

constexpr std::string_view kNoMediator =
    "l'interruption (interrupt_agent) n'est pas disponible : médiateur d'entrée non câblé";

bool lists_agent(const backend::core::BackendCore& core, const domain::Project& project,
                 domain::AgentId agent) {
  auto agents = core.agents->list_agents->execute(project);
  if (!agents) return false;
  for (const domain::Agent& a : *agents)
    if (a.id == agent) return true;
  return false;
}

BodyResult set_front_attached(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::FrontAttachedRequestDto>(call, 0));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  diag::diag(fmt::format("[delivery] set_front_attached command: agent={} attached={}", agent,
                         request.attached));
  const backend::core::BackendCore& core = core_of(call);
  auto projects = core.ports->project_store->list_projects();
  if (!projects) return fail(application::AppError::Store{projects.error().message()});

  // The request names no project: the agent's must be the only one.
  std::vector<domain::Project> holders;
  for (const domain::Project& p : *projects)
    if (lists_agent(core, p, agent)) holders.push_back(p);
  if (holders.empty()) {
    diag::diag(fmt::format(
        "[delivery] set_front_attached ignored: agent={} not found in known projects", agent));
  } else if (holders.size() == 1) {
    core.orchestrator->orchestrator->set_agent_front_attached(holders.front(), agent,
                                                              request.attached);
  } else {
    diag::diag(
        fmt::format("[delivery] set_front_attached ignored: ambiguous agent={} across {} "
                    "projects",
                    agent, holders.size()));
  }
  return answer_null();
}

BodyResult delegation_delivered(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::DeliveredDelegationRequestDto>(call, 0));
  const backend::core::BackendCore& core = core_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(core, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  const domain::TicketId ticket = KAVO_TRY(dto::parse_ticket_id(request.ticket));
  diag::diag(fmt::format("[delivery] delegation_delivered command: project={} agent={} ticket={}",
                         project.id, agent, ticket));
  core.orchestrator->orchestrator->note_delegation_delivered(agent, ticket);
  return answer_null();
}

BodyResult interrupt_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::InterruptAgentRequestDto>(call, 0));
  const backend::core::BackendCore& core = core_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(core, request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  const auto mediator = core.orchestrator->orchestrator->input_mediator;
  if (!mediator) return fail(application::AppError::Invalid{std::string(kNoMediator)});
  if (!lists_agent(core, project, agent))
    return fail(application::AppError::NotFound{fmt::format("agent {}", agent)});
  // An interrupt that reached no program is no success.
  if (!mediator->preempt({project.id, agent}))
    return fail(
        application::AppError::NotFound{fmt::format("running terminal for agent {}", agent)});
  return answer_null();
}

}  // namespace

void register_delivery_bodies(ipc::Router& router) {
  router.set_body("set_front_attached", set_front_attached);
  router.set_body("delegation_delivered", delegation_delivered);
  router.set_body("interrupt_agent", interrupt_agent);
}

}  // namespace kavo::desktop::commands
