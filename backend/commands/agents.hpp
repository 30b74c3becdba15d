// A project's agents: its manifest's entries, their context files, their
// profile and the template they may follow.
#pragma once

#include <string>
#include <tuple>

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"

namespace kavo::backend::commands {

// The request of a command that names a project and one of its agents.
struct ProjectAgentRequest {
  std::string project_id;
  std::string agent_id;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &ProjectAgentRequest::project_id),
                      named("agentId", &ProjectAgentRequest::agent_id)};
  }
};

extern const Command<ProjectRequest, dto::AgentListDto> kListAgents;
extern const Command<dto::CreateAgentRequestDto, domain::Agent> kCreateAgent;
extern const Command<dto::CreateAgentFromTemplateRequestDto, domain::Agent>
    kCreateAgentFromTemplate;
extern const Command<ProjectAgentRequest, Nothing> kDeleteAgent;
extern const Command<ProjectAgentRequest, dto::ReadAgentContextResponseDto> kReadAgentContext;
extern const Command<dto::UpdateAgentContextRequestDto, Nothing> kUpdateAgentContext;
// Relaunches the agent's running terminal under the new profile, when it
// has one.
extern const Command<dto::ChangeAgentProfileRequestDto, dto::ChangeAgentProfileDto>
    kChangeAgentProfile;
extern const Command<ProjectRequest, dto::AgentDriftListDto> kDetectAgentDrift;
extern const Command<dto::SyncAgentWithTemplateRequestDto, dto::SyncResultDto>
    kSyncAgentWithTemplate;

template <class F>
void for_each_agent_command(F&& f) {
  f(kListAgents);
  f(kCreateAgent);
  f(kCreateAgentFromTemplate);
  f(kDeleteAgent);
  f(kReadAgentContext);
  f(kUpdateAgentContext);
  f(kChangeAgentProfile);
  f(kDetectAgentDrift);
  f(kSyncAgentWithTemplate);
}

}  // namespace kavo::backend::commands
