// The ask command: one agent (or the user) asks a target and waits for the
// answer of the target's turn.
#include "application/orchestrator/service.hpp"

namespace kavo::application {

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_message(
    const domain::Project&, domain::OrchestratorCommand::AgentMessage, std::stop_token) {
  return std::unexpected(AppError::Internal{"not built"});
}

}  // namespace kavo::application
