// Which `kavo_*` MCP tools the agents of a project may call: the tool
// catalogue every policy is checked against, and the use cases that read
// and edit a project's policies. A policy is checked before anything is
// read; an update is one locked read-change-write, and a refused one
// saves nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"

namespace kavo::domain {
class McpToolPermissionStore;
struct Project;
}  // namespace kavo::domain

namespace kavo::application {

class McpToolPermissionCatalogue {
 public:
  // Refuses an empty name and a name listed twice, within or across lists.
  static AppResult<McpToolPermissionCatalogue> create(std::vector<std::string> read_only,
                                                      std::vector<std::string> write_action);
  // The permission model's 30 tools: 11 read-only, 19 write-action.
  static McpToolPermissionCatalogue standard();

  const std::vector<std::string>& read_only() const { return read_only_; }
  const std::vector<std::string>& write_action() const { return write_action_; }
  // The read-only names followed by the write-action names.
  std::vector<std::string> known() const;

  friend bool operator==(const McpToolPermissionCatalogue&,
                         const McpToolPermissionCatalogue&) = default;

 private:
  std::vector<std::string> read_only_, write_action_;
};

// An Invalid error with the check's text.
AppError permission_error(const domain::McpToolPermissionError& e);
AppResult<void> validate_policy(const std::optional<domain::McpToolPolicy>& policy,
                                const McpToolPermissionCatalogue& catalogue);
AppResult<void> validate_doc(const domain::ProjectMcpToolPermissions& doc,
                             const McpToolPermissionCatalogue& catalogue);

struct McpToolPermissionsOutput {
  McpToolPermissionCatalogue catalogue;
  domain::ProjectMcpToolPermissions permissions;
  friend bool operator==(const McpToolPermissionsOutput&,
                         const McpToolPermissionsOutput&) = default;
};

struct ReadMcpToolPermissionsPorts {
  McpToolPermissionCatalogue catalogue;
  std::shared_ptr<domain::McpToolPermissionStore> store;
};

class ReadMcpToolPermissions {
 public:
  explicit ReadMcpToolPermissions(ReadMcpToolPermissionsPorts ports) : ports_(std::move(ports)) {}
  AppResult<McpToolPermissionsOutput> execute(const domain::Project& project);

 private:
  ReadMcpToolPermissionsPorts ports_;
};

struct UpdateProjectMcpToolPermissionsPorts {
  McpToolPermissionCatalogue catalogue;
  std::shared_ptr<domain::McpToolPermissionStore> store;
};

class UpdateProjectMcpToolPermissions {
 public:
  explicit UpdateProjectMcpToolPermissions(UpdateProjectMcpToolPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  // The policy replaces the project default; none clears it.
  AppResult<McpToolPermissionsOutput> execute(const domain::Project& project,
                                              std::optional<domain::McpToolPolicy> policy);

 private:
  UpdateProjectMcpToolPermissionsPorts ports_;
};

struct UpdateAgentMcpToolPermissionsPorts {
  McpToolPermissionCatalogue catalogue;
  std::shared_ptr<domain::McpToolPermissionStore> store;
};

class UpdateAgentMcpToolPermissions {
 public:
  explicit UpdateAgentMcpToolPermissions(UpdateAgentMcpToolPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  // Drops the agent's overrides and appends the policy, when given, last.
  AppResult<McpToolPermissionsOutput> execute(const domain::Project& project, domain::AgentId agent,
                                              std::optional<domain::McpToolPolicy> policy);

 private:
  UpdateAgentMcpToolPermissionsPorts ports_;
};

}  // namespace kavo::application
