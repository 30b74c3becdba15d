#include "backend/core/resume.hpp"

#include <fmt/core.h>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/terminal/registry.hpp"
#include "domain/ports/agent_mailbox.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::backend::core {

void ResumeMap::put(domain::ProjectId project, domain::AgentId agent, ResumeContext context) {
  std::lock_guard lock(mutex_);
  contexts_.insert_or_assign({project, agent}, std::move(context));
}

std::optional<ResumeContext> ResumeMap::get(domain::ProjectId project,
                                            domain::AgentId agent) const {
  std::lock_guard lock(mutex_);
  const auto it = contexts_.find({project, agent});
  if (it == contexts_.end()) return std::nullopt;
  return it->second;
}

Result<std::shared_ptr<domain::AgentSession>, domain::WakeError>
AppWakeSessionProvider::session_for_wake(const domain::Project& project, domain::AgentId agent) {
  if (auto session = sessions_->session_for_agent_in_project(project.id, agent)) return session;
  application::LaunchAgentInput input{project, agent,        std::nullopt, 24,
                                      80,      std::nullopt, std::nullopt, true};
  if (auto launched = launch_->execute(std::move(input)); !launched)
    return std::unexpected(domain::WakeError::Session{launched.error().message()});
  if (auto session = sessions_->session_for_agent_in_project(project.id, agent)) return session;
  return std::unexpected(domain::WakeError::Session{
      fmt::format("agent {} has no structured session after background wake launch", agent)});
}

bool AppAgentResumer::can_resume(domain::ProjectId project, domain::AgentId agent) {
  return contexts_->get(project, agent).has_value();
}

application::AppResult<void> AppAgentResumer::resume(domain::ProjectId project,
                                                     domain::AgentId agent, domain::NodeId cell,
                                                     std::optional<std::string> conversation,
                                                     std::string prompt) {
  const auto context = contexts_->get(project, agent);
  if (!context)
    return std::unexpected(
        application::AppError::NotFound{fmt::format("resume context for agent {}", agent)});
  application::LaunchAgentInput input{
      context->project,
      agent,
      cell,
      context->rows,
      context->cols,
      std::move(conversation),
      runtime_for_ ? runtime_for_(context->project, agent) : std::nullopt,
      false};
  KAVO_TRY(launch_->execute(std::move(input)));
  // The resumer does not wait for the agent's answer.
  mediator_->enqueue(
      {context->project.id, agent},
      domain::Ticket::create(domain::TicketId::new_random(), "Kavo", std::move(prompt)));
  return {};
}

}  // namespace kavo::backend::core
