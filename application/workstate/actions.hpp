// Acting on the live session of one agent: stopping it (after the agents
// it waits on, when the cascade is set) and showing it in another layout
// cell.
#pragma once

#include <memory>
#include <vector>

#include "application/error.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class InputMediator;
struct Project;
}  // namespace kavo::domain

namespace kavo::application {

// The one thing the stop cascade needs of the orchestrator (which
// implements it).
class ActiveWaitDependencies {
 public:
  virtual ~ActiveWaitDependencies() = default;
  // The agents `agent` waits on, directly or through others, in the order
  // of a depth-first walk that takes the last stacked agent first.
  virtual std::vector<domain::AgentId> active_wait_dependencies(domain::AgentId agent) = 0;
};

struct StopLiveAgentOutput {
  LiveSessionKind kind = LiveSessionKind::Pty;
  domain::AgentId agent_id;
  domain::SessionId session_id;

  friend bool operator==(const StopLiveAgentOutput&, const StopLiveAgentOutput&) = default;
};

struct StopLiveAgentPorts {
  LiveSessions sessions;
  std::shared_ptr<CloseTerminal> close_terminal;
};

class StopLiveAgent {
 public:
  explicit StopLiveAgent(StopLiveAgentPorts ports) : ports_(std::move(ports)) {}

  StopLiveAgent with_cascade(std::shared_ptr<domain::InputMediator> mediator,
                             std::shared_ptr<ActiveWaitDependencies> orchestrator) &&;

  // Preempts and stops each awaited agent (their failures ignored), then
  // the agent itself: its terminal session and its structured session,
  // when it has both, the terminal's answered. A failed shutdown puts the
  // session back in the registry and is the answer.
  AppResult<StopLiveAgentOutput> execute(const domain::Project& project, domain::AgentId agent);

 private:
  AppResult<StopLiveAgentOutput> stop_one_in_project(const domain::Project& project,
                                                     domain::AgentId agent);
  void stop_dependencies(const domain::Project& project, domain::AgentId agent);

  StopLiveAgentPorts ports_;
  std::shared_ptr<domain::InputMediator> mediator_;
  std::shared_ptr<ActiveWaitDependencies> orchestrator_;
};

struct AttachLiveAgentOutput {
  LiveSessionKind kind = LiveSessionKind::Pty;
  domain::AgentId agent_id;
  domain::NodeId node_id;
  domain::SessionId session_id;

  friend bool operator==(const AttachLiveAgentOutput&, const AttachLiveAgentOutput&) = default;
};

class AttachLiveAgent {
 public:
  explicit AttachLiveAgent(LiveSessions sessions) : sessions_(std::move(sessions)) {}
  // Rebinds the agent's session to the cell; nothing else changes.
  AppResult<AttachLiveAgentOutput> execute(domain::ProjectId project, domain::AgentId agent,
                                           domain::NodeId node);

 private:
  LiveSessions sessions_;
};

}  // namespace kavo::application
