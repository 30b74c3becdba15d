// A project's MCP tool permission document.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <functional>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class McpToolPermissionStore {
 public:
  virtual ~McpToolPermissionStore() = default;
  virtual StoreResult<ProjectMcpToolPermissions> load_mcp_tool_permissions(
      const Project& project) = 0;
  virtual StoreResult<void> save_mcp_tool_permissions(
      const Project& project, const ProjectMcpToolPermissions& permissions) = 0;
  // As PermissionStore::update_permissions.
  virtual StoreResult<bool> update_mcp_tool_permissions(
      const Project& project, const std::function<bool(ProjectMcpToolPermissions&)>& change);
};

}  // namespace kavo::domain
