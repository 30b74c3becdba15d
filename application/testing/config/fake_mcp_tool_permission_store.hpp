// MCP tool permissions held in memory, for the configuration use cases' tests.
// Safe from several threads.
#pragma once

#include "application/testing/config/fake_documents.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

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

}  // namespace config_fakes
}  // namespace kavo::application::testing
