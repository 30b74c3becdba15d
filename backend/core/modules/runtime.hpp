// What the doors ask of the per-project and per-agent machinery the core
// owns (request watchers, MCP servers, turn watches, resume records),
// without reaching the core itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ids.hpp"

namespace kavo::domain {
struct AgentProfile;
struct McpRuntime;
struct Project;
}  // namespace kavo::domain

namespace kavo::backend::core {

class ProjectRuntime {
 public:
  virtual ~ProjectRuntime() = default;

  // The agent's MCP wiring for a launch, or none without an executable
  // path or a socket.
  virtual std::optional<domain::McpRuntime> runtime_for(const domain::Project& project,
                                                        domain::AgentId agent) const = 0;
  // Brings the project's Claude and Codex run folders up to date; never
  // fails.
  virtual void migrate_claude_run_dirs(const domain::Project& project) = 0;
  // Starts the project's request-folder watcher unless registered, then
  // always ensures its MCP server.
  virtual void ensure_orchestrator_watch(const domain::Project& project) = 0;
  // Stops the project's watcher and MCP server.
  virtual void stop_orchestrator_watch(domain::ProjectId project) = 0;
  // What a door's agent launch remembers for a later resume after a
  // session limit.
  virtual void remember_launch(const domain::Project& project, domain::AgentId agent,
                               std::uint16_t rows, std::uint16_t cols) = 0;
  // Follows the agent's transcript (when the turn watcher can, and the run
  // folder is absolute) and reports each finished turn to the inbox;
  // replaces the agent's earlier watch.
  virtual void arm_turn_watch(domain::ProjectId project, std::string_view project_root,
                              domain::AgentId agent, const domain::AgentProfile& profile,
                              std::optional<std::string> conversation) = 0;
  virtual void stop_turn_watch(domain::ProjectId project, domain::AgentId agent) = 0;

 protected:
  ProjectRuntime() = default;
  ProjectRuntime(const ProjectRuntime&) = default;
  ProjectRuntime& operator=(const ProjectRuntime&) = default;
};

}  // namespace kavo::backend::core
