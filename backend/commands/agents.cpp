#include "backend/commands/agents.hpp"

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/change_profile.hpp"
#include "application/template/sync.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/dto/agent_conversion.hpp"

namespace kavo::backend::commands {

constinit const Command<ProjectRequest, dto::AgentListDto> kListAgents{
    "list_agents", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<dto::AgentListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return KAVO_TRY(core.agents->list_agents->execute(p));
    }};

constinit const Command<dto::CreateAgentRequestDto, domain::Agent> kCreateAgent{
    "create_agent", Doors::Both,
    [](const BackendCore& core, dto::CreateAgentRequestDto r) -> dto::DtoResult<domain::Agent> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      const domain::ProfileId profile = KAVO_TRY(dto::parse_profile_id(r.profile_id));
      return KAVO_TRY(core.agents->create_agent_from_scratch->execute(
          {std::move(p), std::move(r.name), std::move(r.initial_content), profile}));
    }};

constinit const Command<dto::CreateAgentFromTemplateRequestDto, domain::Agent>
    kCreateAgentFromTemplate{
        "create_agent_from_template", Doors::Both,
        [](const BackendCore& core,
           dto::CreateAgentFromTemplateRequestDto r) -> dto::DtoResult<domain::Agent> {
          auto p = KAVO_TRY(named_project(core, r.project_id));
          const auto input = KAVO_TRY(r.into_input(std::move(p)));
          return KAVO_TRY(core.templates->create_agent_from_template->execute(input));
        }};

constinit const Command<ProjectAgentRequest, Nothing> kDeleteAgent{
    "delete_agent", Doors::Both,
    [](const BackendCore& core, ProjectAgentRequest r) -> dto::DtoResult<Nothing> {
      auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
      KAVO_TRY(core.agents->delete_agent->execute({std::move(p), agent}));
      return Nothing{};
    }};

constinit const Command<ProjectAgentRequest, dto::ReadAgentContextResponseDto> kReadAgentContext{
    "read_agent_context", Doors::Both,
    [](const BackendCore& core,
       ProjectAgentRequest r) -> dto::DtoResult<dto::ReadAgentContextResponseDto> {
      auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
      return dto::ReadAgentContextResponseDto{
          KAVO_TRY(core.agents->read_agent_context->execute({std::move(p), agent}))};
    }};

constinit const Command<dto::UpdateAgentContextRequestDto, Nothing> kUpdateAgentContext{
    "update_agent_context", Doors::Both,
    [](const BackendCore& core, dto::UpdateAgentContextRequestDto r) -> dto::DtoResult<Nothing> {
      auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
      KAVO_TRY(
          core.agents->update_agent_context->execute({std::move(p), std::move(r.content), agent}));
      return Nothing{};
    }};

constinit const Command<dto::ChangeAgentProfileRequestDto, dto::ChangeAgentProfileDto>
    kChangeAgentProfile{
        "change_agent_profile", Doors::Both,
        [](const BackendCore& core,
           dto::ChangeAgentProfileRequestDto r) -> dto::DtoResult<dto::ChangeAgentProfileDto> {
          auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          const domain::ProfileId profile = KAVO_TRY(dto::parse_profile_id(r.profile_id));
          return dto::change_agent_profile_dto(KAVO_TRY(core.agents->change_agent_profile->execute(
              {std::move(p), agent, profile, r.rows, r.cols})));
        }};

constinit const Command<ProjectRequest, dto::AgentDriftListDto> kDetectAgentDrift{
    "detect_agent_drift", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<dto::AgentDriftListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::agent_drift_list_dto(KAVO_TRY(core.templates->detect_agent_drift->execute(p)));
    }};

constinit const Command<dto::SyncAgentWithTemplateRequestDto, dto::SyncResultDto>
    kSyncAgentWithTemplate{
        "sync_agent_with_template", Doors::Both,
        [](const BackendCore& core,
           dto::SyncAgentWithTemplateRequestDto r) -> dto::DtoResult<dto::SyncResultDto> {
          auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return dto::sync_result_dto(
              KAVO_TRY(core.templates->sync_agent_with_template->execute({std::move(p), agent})));
        }};

}  // namespace kavo::backend::commands
