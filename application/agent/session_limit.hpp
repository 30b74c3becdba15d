// Provider session limits: announcing them, arming a one-shot timer that
// resumes the agent when the limit lifts, and the worker that carries the
// fired timers out, one agent at a time.
//
//   auto limits = std::make_shared<SessionLimitService>(
//       SessionLimitServicePorts{clock, scheduler, events, resumer});
//   SessionLimitResumeWorker worker(std::move(fired_timers), limits);
//
// Nothing is stored: armed resumes end with the process.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {
class Clock;
class EventBus;
class Scheduler;
struct ScheduledTask;
}  // namespace kavo::domain

namespace kavo::application {

inline constexpr std::string_view kResumePrompt =
    "La limite de session est levée. Reprends là où tu t'étais arrêté.";

// Launches an agent again when needed and hands it the prompt.
class AgentResumer {
 public:
  virtual ~AgentResumer() = default;
  virtual AppResult<void> resume(domain::ProjectId project, domain::AgentId agent,
                                 domain::NodeId cell, std::optional<std::string> conversation,
                                 std::string prompt) = 0;
  // Whether `resume` has what it needs for the agent; a limit of an agent
  // that cannot be resumed is only announced.
  virtual bool can_resume(domain::ProjectId, domain::AgentId) { return true; }
};

struct SessionLimitServicePorts {
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::Scheduler> scheduler;
  std::shared_ptr<domain::EventBus> events;
  std::shared_ptr<AgentResumer> resumer;
};

class SessionLimitService {
 public:
  explicit SessionLimitService(SessionLimitServicePorts ports) : ports_(std::move(ports)) {}

  // Arms a resume at the reset time (now when it has passed); without one
  // the limit is only announced, as suspected.
  void on_rate_limited(domain::ProjectId project, domain::AgentId agent, domain::NodeId cell,
                       std::optional<std::string> conversation,
                       std::optional<std::int64_t> resets_at_ms);
  // The user's resume time (now when it has passed).
  void confirm_human_resume(domain::ProjectId project, domain::AgentId agent, domain::NodeId cell,
                            std::optional<std::string> conversation, std::int64_t resume_at_ms);
  // True when at least one pending timer of the agent (in any project) was
  // cancelled; a timer that fired already is left to the worker.
  bool cancel_resume(domain::AgentId agent);
  void disarm(const domain::RuntimeAgentKey& key);
  // The worker's step for one fired timer.
  void execute_resume(const domain::ScheduledTask& task);

  // Armed resumes, for tests.
  std::size_t armed();

 private:
  void arm_scheduled(domain::ProjectId project, domain::AgentId agent, std::int64_t fire_at_ms,
                     domain::NodeId cell, std::optional<std::string> conversation,
                     std::optional<std::int64_t> resets_at_ms);

  SessionLimitServicePorts ports_;
  std::mutex mutex_;
  std::unordered_map<domain::RuntimeAgentKey, domain::ScheduleId> armed_;
};

// Reads the fired timers on a thread of its own and resumes their agents
// in order. The thread ends when the timers' queue closes (every sender
// gone); destroying the worker waits for that.
class SessionLimitResumeWorker {
 public:
  SessionLimitResumeWorker(std::unique_ptr<domain::Stream<domain::ScheduledTask>> fired,
                           std::shared_ptr<SessionLimitService> service);
  ~SessionLimitResumeWorker();
  SessionLimitResumeWorker(const SessionLimitResumeWorker&) = delete;
  SessionLimitResumeWorker& operator=(const SessionLimitResumeWorker&) = delete;

 private:
  std::thread thread_;
};

}  // namespace kavo::application
