// The MCP tools each agent of a project may call
// ("<root>/.kavoi/mcp-tool-permissions.json"). A document that breaks the
// rules of the tool catalogue is neither returned nor written.
#pragma once

#include <memory>

#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/project.hpp"

namespace kavo::infrastructure::store::mcp_tool_permission {

class FsMcpToolPermissionStore final : public domain::McpToolPermissionStore {
 public:
  explicit FsMcpToolPermissionStore(std::shared_ptr<domain::FileSystem> fs);

  // A missing document is the default one, unchecked.
  domain::StoreResult<domain::ProjectMcpToolPermissions> load_mcp_tool_permissions(
      const domain::Project& project) override;
  domain::StoreResult<void> save_mcp_tool_permissions(
      const domain::Project& project, const domain::ProjectMcpToolPermissions& doc) override;

  // Serialization with the rule's text.
  static domain::StoreResult<void> validate(const domain::ProjectMcpToolPermissions& doc);

  // Under the document's lock from the read to the write.
  domain::StoreResult<bool> update_mcp_tool_permissions(
      const domain::Project& project,
      const std::function<bool(domain::ProjectMcpToolPermissions&)>& change) override;

 private:
  domain::StoreResult<void> write(const domain::Project& project,
                                  const domain::ProjectMcpToolPermissions& doc);

  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::mcp_tool_permission
