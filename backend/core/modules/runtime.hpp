// The per-project and per-agent machinery the core owns: each open
// project's request watcher and MCP server, each agent's turn watch, and
// what a launch remembers for a later resume. A command body reaches it as
// `core.runtime`; the doors that only need the interface take it as a
// `ProjectRuntime`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/config.hpp"
#include "backend/core/modules/shared.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
struct AgentProfile;
class McpToolPermissionStore;
struct McpRuntime;
struct Project;
class TurnWatchHandle;
class TurnWatcher;
}  // namespace kavo::domain
namespace kavo::application {
class ListAgents;
class ListProfiles;
class OrchestratorService;
}  // namespace kavo::application
namespace kavo::infrastructure {
class McpServerHandle;
class OrchestratorWatchHandle;
class ToolPolicyRegistry;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

class LateBoundTemplateToolProvider;
class LateBoundTicketToolProvider;
class ResumeMap;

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

// Where an agent's MCP bridge connects: the installation's executable and
// the project's socket path. A value, so the modules built before the
// runtime (the orchestrator, the ticket assistant) can hold their own copy.
struct McpWiring {
  CoreEnvironment env;
  // None: agents get no MCP runtime and the project no server.
  std::function<std::optional<std::string>(domain::ProjectId)> endpoint;

  std::optional<domain::McpRuntime> agent(const domain::Project& project,
                                          domain::AgentId agent) const;
  // The ticket assistant's: as an agent's, with the requester text in
  // place of the agent id.
  std::optional<domain::McpRuntime> assistant(const domain::Project& project,
                                              std::string_view requester) const;
};

struct RuntimeModuleDeps {
  SharedPorts ports;
  McpWiring wiring;
  std::shared_ptr<domain::TurnWatcher> turn_watcher;
  std::shared_ptr<application::OrchestratorService> orchestrator;
  std::shared_ptr<infrastructure::ToolPolicyRegistry> tool_policies;
  std::shared_ptr<LateBoundTicketToolProvider> ticket_tools;
  std::shared_ptr<LateBoundTemplateToolProvider> template_tools;
  std::shared_ptr<domain::McpToolPermissionStore> mcp_tool_permissions;
  std::shared_ptr<ResumeMap> resume_map;
  std::shared_ptr<application::ListAgents> list_agents;
  std::shared_ptr<application::ListProfiles> list_profiles;
};

class RuntimeModule final : public ProjectRuntime {
 public:
  explicit RuntimeModule(RuntimeModuleDeps deps);
  // Closes what is still open, as `close_projects` and
  // `stop_turn_watches` do.
  ~RuntimeModule() override;
  RuntimeModule(const RuntimeModule&) = delete;
  RuntimeModule& operator=(const RuntimeModule&) = delete;

  std::optional<domain::McpRuntime> runtime_for(const domain::Project& project,
                                                domain::AgentId agent) const override;
  std::optional<domain::McpRuntime> assistant_runtime_for(const domain::Project& project,
                                                          std::string_view requester) const;
  void migrate_claude_run_dirs(const domain::Project& project) override;

  // The project's MCP server: started unless one is registered; a bind
  // that fails writes a diagnostic line and registers nothing, so a later
  // call tries again. Safe from any thread.
  void ensure_mcp_server(const domain::Project& project);
  // Stops the project's server (its socket file goes); nothing without one.
  void stop_mcp_server(domain::ProjectId project);
  void ensure_orchestrator_watch(const domain::Project& project) override;
  void stop_orchestrator_watch(domain::ProjectId project) override;
  // The projects with a watcher, in no particular order.
  std::vector<domain::ProjectId> open_project_ids() const;
  // Whether the project's MCP server is registered (and so listening).
  bool has_mcp_server(domain::ProjectId project) const;

  void remember_launch(const domain::Project& project, domain::AgentId agent, std::uint16_t rows,
                       std::uint16_t cols) override;
  void arm_turn_watch(domain::ProjectId project, std::string_view project_root,
                      domain::AgentId agent, const domain::AgentProfile& profile,
                      std::optional<std::string> conversation) override;
  void stop_turn_watch(domain::ProjectId project, domain::AgentId agent) override;

  // Stops every watcher and every MCP server, each joined before the call
  // returns. The core runs it before the orchestrator shuts down.
  void close_projects();
  // Ends every turn watch; the core runs it once the orchestrator is down.
  void stop_turn_watches();

 private:
  RuntimeModuleDeps deps_;
  std::mutex turn_watches_mutex_;
  std::map<std::pair<domain::ProjectId, domain::AgentId>, std::unique_ptr<domain::TurnWatchHandle>>
      turn_watches_;
  mutable std::mutex watchers_mutex_;
  std::map<domain::ProjectId, std::unique_ptr<infrastructure::OrchestratorWatchHandle>> watchers_;
  mutable std::mutex mcp_servers_mutex_;
  std::map<domain::ProjectId, std::unique_ptr<infrastructure::McpServerHandle>> mcp_servers_;
};

}  // namespace kavo::backend::core
