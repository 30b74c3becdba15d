// The agents running in a project's cells: listing them, moving one to
// another cell, stopping one, and those a restart can resume.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::backend::commands {

// Selects by the id alone: a project that does not exist has no session.
extern const Command<ProjectRequest, dto::LiveAgentListDto> kListLiveAgents;
extern const Command<dto::AttachLiveAgentRequestDto, dto::AttachLiveAgentResponseDto>
    kAttachLiveAgent;
extern const Command<ProjectRequest, dto::ResumableAgentListDto> kListResumableAgents;

// The stop both doors run, each adding its own step: the turn watches of
// the agent and of those it waits on go first, so none reports a turn of a
// stopped session. Not a definition: the watches are the core's own.
dto::DtoResult<dto::StopLiveAgentResponseDto> stop_live_agent(
    core::BackendCore& core, const dto::StopLiveAgentRequestDto& request);

template <class F>
void for_each_live_agent_command(F&& f) {
  f(kListLiveAgents);
  f(kAttachLiveAgent);
  f(kListResumableAgents);
}

}  // namespace kavo::backend::commands
