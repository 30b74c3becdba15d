#include "application/agent/session_limit.hpp"

#include <fmt/core.h>

#include <vector>

#include "base/invariant.hpp"
#include "diag/diag.hpp"
#include "domain/events.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/scheduler.hpp"
#include "domain/ports/stream.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {

using E = domain::DomainEvent;

void SessionLimitService::on_rate_limited(domain::ProjectId project, domain::AgentId agent,
                                          domain::NodeId cell,
                                          std::optional<std::string> conversation,
                                          std::optional<std::int64_t> resets_at_ms) {
  const std::int64_t now = ports_.clock->now_millis();
  auto plan = domain::plan_resume(
      now,
      domain::SessionLimitNotice{resets_at_ms, now, domain::SessionLimitNotice::Origin::Detected},
      std::move(conversation));
  if (!plan) {
    ports_.events->publish(E::AgentRateLimited{agent, std::nullopt});
    ports_.events->publish(E::AgentRateLimitSuspected{agent, std::nullopt});
    return;
  }
  // A resume that cannot run is never announced: the window would wait
  // for it past its time.
  if (ports_.resumer && !ports_.resumer->can_resume(project, agent)) {
    diag::diag(fmt::format(
        "[session-limit] no resume planned for agent {}: none of its launches can be resumed",
        agent));
    ports_.events->publish(E::AgentRateLimited{agent, resets_at_ms});
    return;
  }
  arm_scheduled(project, agent, plan->fire_at_ms, cell, std::move(plan->prompt), resets_at_ms);
}

void SessionLimitService::confirm_human_resume(domain::ProjectId project, domain::AgentId agent,
                                               domain::NodeId cell,
                                               std::optional<std::string> conversation,
                                               std::int64_t resume_at_ms) {
  const std::int64_t now = ports_.clock->now_millis();
  auto plan = domain::plan_resume(
      now,
      domain::SessionLimitNotice{resume_at_ms, now,
                                 domain::SessionLimitNotice::Origin::ConfirmedByUser},
      std::move(conversation));
  KAVO_INVARIANT(plan.has_value(), "a resume time always makes a plan");
  arm_scheduled(project, agent, plan->fire_at_ms, cell, std::move(plan->prompt), resume_at_ms);
}

void SessionLimitService::arm_scheduled(domain::ProjectId project, domain::AgentId agent,
                                        std::int64_t fire_at_ms, domain::NodeId cell,
                                        std::optional<std::string> conversation,
                                        std::optional<std::int64_t> resets_at_ms) {
  ports_.events->publish(E::AgentRateLimited{agent, resets_at_ms});
  const domain::RuntimeAgentKey key{project, agent};
  disarm(key);
  const domain::ScheduleId id = ports_.scheduler->arm(
      fire_at_ms, domain::ScheduledTask{std::move(conversation), project, agent, cell.uuid()});
  {
    std::lock_guard lock(mutex_);
    armed_.insert_or_assign(key, id);
  }
  ports_.events->publish(E::AgentResumeScheduled{agent, fire_at_ms});
}

void SessionLimitService::disarm(const domain::RuntimeAgentKey& key) {
  std::optional<domain::ScheduleId> id;
  {
    std::lock_guard lock(mutex_);
    if (auto it = armed_.find(key); it != armed_.end()) {
      id = it->second;
      armed_.erase(it);
    }
  }
  if (id) (void)ports_.scheduler->cancel(*id);
}

bool SessionLimitService::cancel_resume(domain::AgentId agent) {
  std::vector<std::pair<domain::RuntimeAgentKey, domain::ScheduleId>> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, id] : armed_)
      if (key.agent == agent) found.emplace_back(key, id);
  }
  bool cancelled = false;
  for (const auto& [key, id] : found) {
    if (!ports_.scheduler->cancel(id)) continue;
    cancelled = true;
    std::lock_guard lock(mutex_);
    // Only this timer's entry: a resume armed since stays.
    if (auto it = armed_.find(key); it != armed_.end() && it->second == id) armed_.erase(it);
  }
  if (cancelled) ports_.events->publish(E::AgentResumeCancelled{agent});
  return cancelled;
}

void SessionLimitService::execute_resume(const domain::ScheduledTask& task) {
  disarm({task.project, task.agent});
  auto resumed =
      ports_.resumer->resume(task.project, task.agent, domain::NodeId::from_uuid(task.reference),
                             task.text, std::string(kResumePrompt));
  if (resumed) {
    ports_.events->publish(E::AgentResumed{task.agent});
  } else {
    diag::print_stderr(
        fmt::format("[session-limit] reprise auto échouée : {}", resumed.error().message()));
    // The window stops showing a resume that will not come.
    ports_.events->publish(E::AgentResumeCancelled{task.agent});
  }
}

std::size_t SessionLimitService::armed() {
  std::lock_guard lock(mutex_);
  return armed_.size();
}

SessionLimitResumeWorker::SessionLimitResumeWorker(
    std::unique_ptr<domain::Stream<domain::ScheduledTask>> fired,
    std::shared_ptr<SessionLimitService> service)
    : thread_([fired = std::move(fired), service = std::move(service)] {
        while (auto task = fired->next()) service->execute_resume(*task);
      }) {}

SessionLimitResumeWorker::~SessionLimitResumeWorker() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kavo::application
