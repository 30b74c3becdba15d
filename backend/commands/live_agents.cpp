#include "backend/commands/live_agents.hpp"

#include "application/agent/resume.hpp"
#include "application/orchestrator/service.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/workstate/actions.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/dto/agent_conversion.hpp"

namespace kavo::backend::commands {

constinit const Command<ProjectRequest, dto::LiveAgentListDto> kListLiveAgents{
    "list_live_agents", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<dto::LiveAgentListDto> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      (void)core.terminals->forget_ended_agents->execute();
      application::LiveSessions live(core.ports->terminal_sessions,
                                     core.ports->structured_sessions);
      return dto::live_agent_list_dto(live.live_agent_snapshots(), project);
    }};

constinit const Command<dto::AttachLiveAgentRequestDto, dto::AttachLiveAgentResponseDto>
    kAttachLiveAgent{
        "attach_live_agent", Doors::Both,
        [](const BackendCore& core,
           dto::AttachLiveAgentRequestDto r) -> dto::DtoResult<dto::AttachLiveAgentResponseDto> {
          auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          const domain::NodeId node = KAVO_TRY(dto::parse_node_id(r.node_id));
          return dto::attach_live_agent_dto(
              KAVO_TRY(core.orchestrator->attach_live_agent->execute(p.id, agent, node)));
        }};

constinit const Command<ProjectRequest, dto::ResumableAgentListDto> kListResumableAgents{
    "list_resumable_agents", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<dto::ResumableAgentListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::resumable_agent_list_dto(
          KAVO_TRY(core.agents->list_resumable_agents->execute(p)));
    }};

dto::DtoResult<dto::StopLiveAgentResponseDto> stop_live_agent(
    BackendCore& core, const dto::StopLiveAgentRequestDto& request) {
  auto [p, agent] = KAVO_TRY(named_agent(core, request.project_id, request.agent_id));
  core.runtime->stop_turn_watch(p.id, agent);
  for (const domain::AgentId& other :
       core.orchestrator->orchestrator->active_wait_dependencies(agent))
    core.runtime->stop_turn_watch(p.id, other);
  return dto::stop_live_agent_dto(KAVO_TRY(core.orchestrator->stop_live_agent->execute(p, agent)));
}

}  // namespace kavo::backend::commands
