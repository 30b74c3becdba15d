// The core's ends of the wake and session-limit services: the wake
// session of an agent (its structured session, launched headless when it
// has none) and the resume of an agent after a provider session limit
// (relaunched in its terminal as the doors last launched it, then handed
// the resume message).
//
// A resume is a turn of the agent like an ask's or a wake's: it waits in
// line for the agent's turn lock and keeps it until its turn ends (a
// headless session's Final, a terminal's turn reported ended) or, in a
// terminal that never reports, a turn window has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "application/agent/session_limit.hpp"
#include "application/orchestrator/wake.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentMailbox;
class InputMediator;
}  // namespace kavo::domain
namespace kavo::application {
class LaunchAgent;
class StructuredSessions;
class TurnLock;
}  // namespace kavo::application

namespace kavo::backend::core {

struct ResumeContext {
  domain::Project project;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

// The doors' last launch of each agent, per project.
class ResumeMap {
 public:
  void put(domain::ProjectId project, domain::AgentId agent, ResumeContext context);
  std::optional<ResumeContext> get(domain::ProjectId project, domain::AgentId agent) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<domain::ProjectId, domain::AgentId>, ResumeContext> contexts_;
};

class AppWakeSessionProvider final : public application::WakeSessionProvider {
 public:
  AppWakeSessionProvider(std::shared_ptr<application::LaunchAgent> structured_launch,
                         std::shared_ptr<application::StructuredSessions> sessions)
      : launch_(std::move(structured_launch)), sessions_(std::move(sessions)) {}

  Result<std::shared_ptr<domain::AgentSession>, domain::WakeError> session_for_wake(
      const domain::Project& project, domain::AgentId agent) override;

 private:
  std::shared_ptr<application::LaunchAgent> launch_;
  std::shared_ptr<application::StructuredSessions> sessions_;
};

using RuntimeFor =
    std::function<std::optional<domain::McpRuntime>(const domain::Project&, domain::AgentId)>;

struct AgentResumerPorts {
  // The doors' terminal launcher.
  std::shared_ptr<application::LaunchAgent> launch;
  std::shared_ptr<domain::InputMediator> mediator;
  std::shared_ptr<domain::AgentMailbox> mailbox;
  std::shared_ptr<application::StructuredSessions> sessions;
  std::shared_ptr<ResumeMap> contexts;
  RuntimeFor runtime_for;
  // The agent's turn lock, the one its asks and wakes take; may be empty.
  std::function<std::shared_ptr<application::TurnLock>(domain::AgentId)> turn_lock;
};

// How long a resume waits in line for the agent's turn, as an ask does.
inline constexpr std::chrono::seconds kResumeTurnWait{1200};
// How long a resume typed into a terminal keeps the turn when the
// terminal never reports its end: the window an ask gives a silent turn.
inline constexpr std::chrono::seconds kResumeTerminalTurn{600};
inline constexpr std::string_view kResumeCancelled = "resume cancelled: Kavo is stopping";

class AppAgentResumer final : public application::AgentResumer {
 public:
  explicit AppAgentResumer(AgentResumerPorts ports) : ports_(std::move(ports)) {}
  ~AppAgentResumer() override;
  AppAgentResumer(const AppAgentResumer&) = delete;
  AppAgentResumer& operator=(const AppAgentResumer&) = delete;

  // Not found without a remembered launch; busy when another turn of the
  // agent holds it past the wait; the launch's own error. Once launched,
  // the message is handed on and the turn runs on (its answer is not
  // awaited).
  application::AppResult<void> resume(domain::ProjectId project, domain::AgentId agent,
                                      domain::NodeId cell, std::optional<std::string> conversation,
                                      std::string prompt) override;
  // Only a launch the doors remembered can be resumed.
  bool can_resume(domain::ProjectId project, domain::AgentId agent) override;

  // Ends the resumes waiting for a turn and the turns still held, and
  // joins them; a later resume is refused.
  void shutdown();

 private:
  // Runs `job` on a thread of its own, which `shutdown` stops and joins;
  // cancelled once stopping, a process error where no thread can be made.
  // Refused, the job is dropped unrun.
  application::AppResult<void> hold(std::move_only_function<void(std::stop_token)> job);

  AgentResumerPorts ports_;
  std::stop_source stop_;
  std::mutex holders_mutex_;
  struct Holder {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Holder> holders_;
};

}  // namespace kavo::backend::core
