#include "backend/core/resume.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>
#include <variant>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/orchestrator/turn_lock.hpp"
#include "application/terminal/registry.hpp"
#include "diag/diag.hpp"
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
  return ports_.contexts->get(project, agent).has_value();
}

AppAgentResumer::~AppAgentResumer() { shutdown(); }

void AppAgentResumer::shutdown() {
  stop_.request_stop();
  std::list<Holder> holders;
  {
    std::lock_guard lock(holders_mutex_);
    holders.swap(holders_);
  }
  for (Holder& h : holders) h.thread.request_stop();
  holders.clear();  // joins
}

application::AppResult<void> AppAgentResumer::hold(
    std::move_only_function<void(std::stop_token)> job) {
  std::list<Holder> finished;
  std::lock_guard lock(holders_mutex_);
  // Joined outside the lock, once the new holder is in the list.
  for (auto it = holders_.begin(); it != holders_.end();)
    if (it->done->load())
      finished.splice(finished.end(), holders_, it++);
    else
      ++it;
  if (stop_.stop_requested())
    return std::unexpected(application::AppError::Internal{std::string(kResumeCancelled)});
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([job = std::move(job), done](std::stop_token stop) mutable {
      job(std::move(stop));
      done->store(true);
    });
    holders_.push_back(Holder{std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    return std::unexpected(
        application::AppError::Process{fmt::format("no thread for the resume turn: {}", e.what())});
  }
  return {};
}

application::AppResult<void> AppAgentResumer::resume(domain::ProjectId project,
                                                     domain::AgentId agent, domain::NodeId cell,
                                                     std::optional<std::string> conversation,
                                                     std::string prompt) {
  if (stop_.stop_requested())
    return std::unexpected(application::AppError::Internal{std::string(kResumeCancelled)});
  const auto context = ports_.contexts->get(project, agent);
  if (!context)
    return std::unexpected(
        application::AppError::NotFound{fmt::format("resume context for agent {}", agent)});

  // In line behind the agent's ask or wake turn, never beside it.
  application::TurnLockHold turn;
  if (std::shared_ptr<application::TurnLock> lock =
          ports_.turn_lock ? ports_.turn_lock(agent) : nullptr) {
    diag::diag(fmt::format("[session-limit] resume turn-lock waiting: agent={} wait_cap_ms={}",
                           agent, std::chrono::milliseconds(kResumeTurnWait).count()));
    const auto since = std::chrono::steady_clock::now();
    application::TurnLock::Outcome held = lock->acquire(since + kResumeTurnWait, stop_.get_token());
    if (held.status == application::TurnLockWait::Cancelled)
      return std::unexpected(application::AppError::Internal{std::string(kResumeCancelled)});
    if (held.status == application::TurnLockWait::TimedOut)
      return std::unexpected(application::AppError::Process{
          fmt::format("agent {} is still in another turn after {} s: its resume is given up", agent,
                      kResumeTurnWait.count())});
    diag::diag(fmt::format("[session-limit] resume turn-lock acquired: agent={} waited_ms={}",
                           agent,
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count()));
    turn = std::move(held.hold);
  }

  application::LaunchAgentInput input{
      context->project,
      agent,
      cell,
      context->rows,
      context->cols,
      std::move(conversation),
      ports_.runtime_for ? ports_.runtime_for(context->project, agent) : std::nullopt,
      false};
  const application::LaunchAgentOutput launched =
      KAVO_TRY(ports_.launch->execute(std::move(input)));
  const domain::RuntimeAgentKey key{context->project.id, agent};
  const domain::TicketId ticket = domain::TicketId::new_random();

  if (launched.structured_session) {
    // A headless session types nothing: the message is its next turn,
    // run here as a wake runs its own.
    std::shared_ptr<domain::AgentSession> session =
        ports_.sessions ? ports_.sessions->session(launched.structured_session->session_id)
                        : nullptr;
    if (!session)
      return std::unexpected(application::AppError::Process{
          fmt::format("agent {} has no live structured session to resume", agent)});
    // Nobody reads the turn's reply: a reply sent for the ticket is refused.
    (void)ports_.mediator->enqueue_silent(
        key, domain::Ticket::create(ticket, "Kavo", std::string(prompt)));
    auto held =
        hold([mediator = ports_.mediator, mailbox = ports_.mailbox, session, key, ticket,
              prompt = std::move(prompt), turn = std::move(turn)](std::stop_token stop) mutable {
          // A session that does not look at the token ends its turn this way.
          const std::stop_callback on_stop(stop, [&session] { (void)session->shutdown(); });
          auto stream = session->send_until_stopped(prompt, nullptr, stop);
          if (!stream)
            diag::diag(fmt::format("[session-limit] resume turn of agent {} not sent: {}",
                                   key.agent, stream.error().message()));
          else
            while (std::optional<domain::ReplyEvent> event = (*stream)->next()) {
              if (event->get_if<domain::ReplyEvent::Final>()) break;
              mediator->mark_alive(key);
            }
          mailbox->cancel_head(key, ticket);
          mediator->mark_idle(key);
          turn = {};
        });
    if (!held) {
      ports_.mailbox->cancel_head(key, ticket);
      ports_.mediator->mark_idle(key);
    }
    return held;
  }

  std::unique_ptr<domain::ReplyWaiter> reply =
      ports_.mediator->enqueue(key, domain::Ticket::create(ticket, "Kavo", std::move(prompt)));
  // The turn ends when its ticket is answered or completed (a terminal
  // that reports its turns), or the agent is idle again.
  auto held = hold([mediator = ports_.mediator, mailbox = ports_.mailbox, reply = std::move(reply),
                    key, ticket, turn = std::move(turn)](std::stop_token stop) mutable {
    constexpr std::chrono::milliseconds kLook{100};
    const auto deadline = std::chrono::steady_clock::now() + kResumeTerminalTurn;
    while (!stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (reply->wait_until(std::min(now + kLook, deadline))) break;
      if (std::holds_alternative<domain::AgentIdle>(mediator->busy_state(key))) break;
    }
    mailbox->cancel_head(key, ticket);
    turn = {};
  });
  if (!held) ports_.mailbox->cancel_head(key, ticket);
  return held;
}

}  // namespace kavo::backend::core
