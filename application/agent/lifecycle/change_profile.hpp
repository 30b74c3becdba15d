// ChangeAgentProfile: moves one agent of a project to another profile. It
// rewrites the agent's manifest entry, unlinks the agent's layout cells
// from the old engine's session, deletes the run-folder files that only the
// old profile's projector owns, stops the agent's running session and, when
// there was one (its terminal's end announced as a close announces it),
// launches the agent again in the same cell; last it announces
// `agentProfileChanged`.
//
// The manifest and the layouts document are each changed in one locked
// read-change-write, so a simultaneous edit is never lost, and the
// manifest keeps its orchestrator designation. A session whose stop fails
// is put back in its registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/error.hpp"
#include "domain/agent/agent.hpp"
#include "domain/ids.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/project.hpp"
#include "domain/terminal.hpp"

namespace kavo::domain {
class AgentContextStore;
class AgentProcessRegistry;
class EventBus;
class FileSystem;
class ProfileStore;
class ProjectStore;
class PtyPort;
}  // namespace kavo::domain

namespace kavo::application {

class LaunchAgent;
class PermissionProjectorRegistry;
class StructuredSessions;
class TerminalSessions;

struct ChangeAgentProfileInput {
  domain::Project project;
  domain::AgentId agent_id;
  domain::ProfileId profile_id;
  // The size of the relaunched terminal.
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

struct ChangeAgentProfileOutput {
  domain::Agent agent;
  // Present when the agent was running and was launched again.
  std::optional<domain::TerminalSession> relaunched_session;
};

struct ChangeAgentProfilePorts {
  std::shared_ptr<domain::AgentContextStore> contexts;
  std::shared_ptr<domain::ProfileStore> profiles;
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<TerminalSessions> terminals;
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<LaunchAgent> launch;
  std::shared_ptr<domain::EventBus> events;
};

class ChangeAgentProfile {
 public:
  // `launch` is the launch pipeline without structured sessions.
  explicit ChangeAgentProfile(ChangeAgentProfilePorts ports) : ports_(std::move(ports)) {}

  ChangeAgentProfile with_structured(std::shared_ptr<StructuredSessions> sessions) &&;
  ChangeAgentProfile with_permission_projectors(
      std::shared_ptr<PermissionProjectorRegistry> registry) &&;
  // Where ended agent programs are removed from.
  ChangeAgentProfile with_agent_processes(std::shared_ptr<domain::AgentProcessRegistry> r) &&;
  // What starts a live agent again: the doors' launch with the steps
  // around it, so that the agent comes back as a first launch starts it.
  // Without one, `launch` alone.
  using Start = std::function<AppResult<LaunchAgentOutput>(LaunchAgentInput)>;
  ChangeAgentProfile with_start(Start start) &&;

  AppResult<ChangeAgentProfileOutput> execute(const ChangeAgentProfileInput& input) const;

 private:
  struct Live {
    std::optional<domain::NodeId> node;
  };

  // The first conversation id of the agent's cells, after clearing their
  // engine session and running flag.
  AppResult<std::optional<std::string>> invalidate_engine_link(
      const ChangeAgentProfileInput& in) const;
  void cleanup_swapped_out_files(const ChangeAgentProfileInput& in,
                                 const domain::AgentProfile* old_profile,
                                 const domain::AgentProfile& new_profile) const;
  // Not live, or live with the cell its session was registered for.
  AppResult<std::optional<Live>> kill_live_session(const ChangeAgentProfileInput& in) const;
  AppResult<std::optional<domain::TerminalSession>> relaunch_if_live(
      const ChangeAgentProfileInput& in, std::optional<std::string> conversation) const;

  ChangeAgentProfilePorts ports_;
  std::shared_ptr<StructuredSessions> structured_;
  std::shared_ptr<PermissionProjectorRegistry> projectors_;
  Start start_;
  std::shared_ptr<domain::AgentProcessRegistry> processes_;
};

}  // namespace kavo::application
