// MCP tool permissions held in memory. Safe from several threads.
#pragma once

#include "application/testing/fake_documents.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"

namespace kavo::application::testing {

class FakeMcpToolPermissionStore final : public domain::McpToolPermissionStore,
                                         public FakeDocuments<domain::ProjectMcpToolPermissions> {
 public:
  domain::StoreResult<domain::ProjectMcpToolPermissions> load_mcp_tool_permissions(
      const domain::Project& p) override {
    return load(p);
  }
  domain::StoreResult<void> save_mcp_tool_permissions(
      const domain::Project& p, const domain::ProjectMcpToolPermissions& d) override {
    return save(p, d);
  }
};

}  // namespace kavo::application::testing
