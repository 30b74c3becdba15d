#include "domain/ports/mcp_tool_permission_store.hpp"

#include "domain/permission/mcp_tool_permissions.hpp"

namespace kavo::domain {

StoreResult<bool> McpToolPermissionStore::update_mcp_tool_permissions(
    const Project& project, const std::function<bool(ProjectMcpToolPermissions&)>& change) {
  ProjectMcpToolPermissions permissions = KAVO_TRY(load_mcp_tool_permissions(project));
  if (!change(permissions)) return false;
  KAVO_TRY(save_mcp_tool_permissions(project, permissions));
  return true;
}

}  // namespace kavo::domain
