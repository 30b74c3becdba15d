// The core's ends of the wake and session-limit services: the wake
// session of an agent (its structured session, launched headless when it
// has none) and the resume of an agent after a provider session limit
// (relaunched in its terminal as the doors last launched it, then handed
// the resume message).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "application/agent/session_limit.hpp"
#include "application/orchestrator/wake.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class InputMediator;
}
namespace kavo::application {
class LaunchAgent;
class StructuredSessions;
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

class AppAgentResumer final : public application::AgentResumer {
 public:
  AppAgentResumer(std::shared_ptr<application::LaunchAgent> terminal_launch,
                  std::shared_ptr<domain::InputMediator> mediator,
                  std::shared_ptr<ResumeMap> contexts, RuntimeFor runtime_for)
      : launch_(std::move(terminal_launch)),
        mediator_(std::move(mediator)),
        contexts_(std::move(contexts)),
        runtime_for_(std::move(runtime_for)) {}

  // Not found without a remembered launch; the launch's own error; after a
  // launch the message is always queued (its answer is not awaited).
  application::AppResult<void> resume(domain::ProjectId project, domain::AgentId agent,
                                      domain::NodeId cell, std::optional<std::string> conversation,
                                      std::string prompt) override;
  // Only a launch the doors remembered can be resumed.
  bool can_resume(domain::ProjectId project, domain::AgentId agent) override;

 private:
  std::shared_ptr<application::LaunchAgent> launch_;
  std::shared_ptr<domain::InputMediator> mediator_;
  std::shared_ptr<ResumeMap> contexts_;
  RuntimeFor runtime_for_;
};

}  // namespace kavo::backend::core
