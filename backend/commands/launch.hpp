// The agent launch both doors run: the project and ids read from the
// request, the agent's MCP wiring and run folders, the launch itself, what
// a later resume and the turn watch need, and the rotation of a resumed
// conversation's log. Each door then connects the terminal its own way
// (the window's page channel, the remote socket).
//
//   auto launched = KAVO_TRY(launch_agent(core, request, [&](auto task) {
//     return threads.start(std::move(task));
//   }));
//   if (!launched.output.structured_session) /* attach launched.output.session.id */;
#pragma once

#include <functional>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/ids.hpp"
#include "domain/project.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::backend::commands {

struct LaunchedAgent {
  domain::Project project;
  domain::AgentId agent;
  application::LaunchAgentOutput output;
};

// Runs a task the launch leaves behind on the door's own threads; false
// when it could not start.
using StartBackground = std::function<bool(std::function<void()>)>;

dto::DtoResult<LaunchedAgent> launch_agent(core::BackendCore& core,
                                           const dto::LaunchAgentRequestDto& request,
                                           const StartBackground& start);

}  // namespace kavo::backend::commands
