#include "application/workstate/actions.hpp"

#include <fmt/core.h>

#include "domain/ports/agent_session.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/project.hpp"

namespace kavo::application {

namespace {

AppError no_session(domain::AgentId agent) {
  return AppError::NotFound{fmt::format("running session for agent {}", agent)};
}

}  // namespace

StopLiveAgent StopLiveAgent::with_cascade(std::shared_ptr<domain::InputMediator> mediator,
                                          std::shared_ptr<ActiveWaitDependencies> orchestrator) && {
  mediator_ = std::move(mediator);
  orchestrator_ = std::move(orchestrator);
  return std::move(*this);
}

AppResult<StopLiveAgentOutput> StopLiveAgent::execute(const domain::Project& project,
                                                      domain::AgentId agent) {
  stop_dependencies(project, agent);
  if (mediator_) (void)mediator_->preempt(domain::RuntimeAgentKey{project.id, agent});
  return stop_one_in_project(project, agent);
}

void StopLiveAgent::stop_dependencies(const domain::Project& project, domain::AgentId agent) {
  if (!orchestrator_) return;
  for (domain::AgentId awaited : orchestrator_->active_wait_dependencies(agent)) {
    if (mediator_) (void)mediator_->preempt(domain::RuntimeAgentKey{project.id, awaited});
    (void)stop_one_in_project(project, awaited);
  }
}

AppResult<StopLiveAgentOutput> StopLiveAgent::stop_one_in_project(const domain::Project& project,
                                                                  domain::AgentId agent) {
  // An agent may have a terminal and a structured session beside it: both
  // end, or it stays live and reachable. The terminal is the one answered.
  const auto terminal = ports_.sessions.terminal->session_for_agent_in_project(project.id, agent);
  const auto structured =
      ports_.sessions.structured->session_id_for_agent_in_project(project.id, agent);
  if (!terminal && !structured) return std::unexpected(no_session(agent));
  AppResult<void> closed;
  if (terminal)
    if (auto ended = ports_.close_terminal->execute(*terminal); !ended)
      closed = std::unexpected(std::move(ended.error()));
  if (structured) {
    if (auto entry = ports_.sessions.structured->take(*structured)) {
      auto done = entry->session->shutdown();
      if (!done) {
        // Still running, perhaps: keep it reachable for another stop.
        ports_.sessions.structured->restore(std::move(*entry));
        if (closed) closed = std::unexpected(to_app_error(done.error()));
      }
    }
  }
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (terminal) return StopLiveAgentOutput{LiveSessionKind::Pty, agent, *terminal};
  return StopLiveAgentOutput{LiveSessionKind::Structured, agent, *structured};
}

AppResult<AttachLiveAgentOutput> AttachLiveAgent::execute(domain::ProjectId project,
                                                          domain::AgentId agent,
                                                          domain::NodeId node) {
  if (auto s = sessions_.terminal->rebind_agent_node_in_project(project, agent, node))
    return AttachLiveAgentOutput{LiveSessionKind::Pty, agent, s->node_id, s->id};
  if (auto s = sessions_.structured->rebind_agent_node_in_project(project, agent, node))
    return AttachLiveAgentOutput{LiveSessionKind::Structured, agent, node, s->id()};
  return std::unexpected(no_session(agent));
}

}  // namespace kavo::application
