// The orchestrator's commands other than the ask and the reply.
#include "application/orchestrator/service.hpp"

namespace kavo::application {

namespace {
AppResult<OrchestratorOutcome> not_built() {
  return std::unexpected(AppError::Internal{"not built"});
}
}  // namespace

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_run(
    const domain::Project&, domain::OrchestratorCommand::AgentRun) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_stop(
    const domain::Project&, domain::OrchestratorCommand::AgentStop) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_update_context(
    const domain::Project&, domain::OrchestratorCommand::AgentUpdateContext) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_list(
    const domain::Project&, domain::OrchestratorCommand::AgentList) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_skill_create(
    const domain::Project&, domain::OrchestratorCommand::SkillCreate) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_context_read(
    const domain::Project&, domain::OrchestratorCommand::ContextRead) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_context_propose(
    const domain::Project&, domain::OrchestratorCommand::ContextPropose) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_memory_read(
    const domain::Project&, domain::OrchestratorCommand::MemoryRead) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_skill_read(
    const domain::Project&, domain::OrchestratorCommand::SkillRead) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_memory_write(
    const domain::Project&, domain::OrchestratorCommand::MemoryWrite) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_workstate_read(
    const domain::Project&, domain::OrchestratorCommand::WorkstateRead) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_workstate_set(
    const domain::Project&, domain::OrchestratorCommand::WorkstateSet) {
  return not_built();
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_background_run(
    const domain::Project&, domain::OrchestratorCommand::BackgroundRun) {
  return not_built();
}

}  // namespace kavo::application
