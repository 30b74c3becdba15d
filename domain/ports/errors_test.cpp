#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_wake_port.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/issue_store_error.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/plugin_manifest_validator.hpp"
#include "domain/ports/plugin_mcp_supervisor.hpp"
#include "domain/ports/plugin_package_store.hpp"
#include "domain/ports/runtime_error.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/ports/store_error.hpp"
#include "domain/ports/tool_invoker.hpp"

namespace kavo::domain {
namespace {

TEST(PortErrors, PayloadsArePrintedAsIs) {
  const auto agent = AgentId::from_uuid(*Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  struct Case {
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {IssueStoreError(IssueStoreError::VersionConflict{3, 4}).message(),
       "issue version conflict: expected 3, actual 4"},
      {SprintStoreError(SprintStoreError::VersionConflict{18446744073709551615u, 0}).message(),
       "sprint version conflict: expected 18446744073709551615, actual 0"},
      {WakeError(WakeError::AgentBusy{agent}).message(),
       "agent 67e55044-10b1-426f-9247-bb680e5fe0c8 is busy; wake skipped"},
      {WakeError(WakeError::NoPendingItem{agent}).message(),
       "no pending inbox item for agent 67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {FsError(FsError::Io{"/x/y: Is a directory"}).message(),
       "filesystem io failed: /x/y: Is a directory"},
      {StoreError(StoreError::Io{""}).message(), "store io failed: "},
      {StoreError(StoreError::NotFound{}).message(), "not found"},
      {ToolInvocationError(ToolInvocationError::NotFound{"kavo_read"}).message(),
       "tool not found: kavo_read"},
      {PluginStoreError(PluginStoreError::Io{"disk full"}).message(),
       "plugin package I/O error: disk full"},
      {PluginManifestError(PluginManifestError::IncompatibleEngine{">=2"}).message(),
       "incompatible Kavo engine: >=2"},
      {PluginMcpError(PluginMcpError::Failed{"gone"}).message(), "plugin MCP error: gone"},
      {AgentSessionError(AgentSessionError::ReplyTimeout{}).message(),
       "agent session reply timed out"},
      {RuntimeError(RuntimeError::InvalidInvocation{"x"}).message(),
       "agent runtime: invalid invocation: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(ModelServerError, EachVariantHasItsCodeBesideItsText) {
  using E = ModelServerError;
  struct Case {
    ModelServerError error;
    std::string_view code;
    std::string message;
  };
  const Case cases[] = {
      {E::NotConfigured{}, "not_configured", "not configured"},
      {E::Invalid{"x"}, "invalid", "invalid: x"},
      {E::PermissionDenied{"/m"}, "permission_denied", "permission denied: /m"},
      {E::PathNotAccessible{"/m"}, "path_not_accessible", "path not accessible: /m"},
      {E::PortOccupied{8080}, "port_occupied", "port occupied: 8080"},
      {E::ModelServerInUse{"s"}, "model_server_in_use", "model server in use: s"},
      {E::Probe{"refused"}, "probe", "probe failed: refused"},
      {E::Process{"exit 1"}, "process", "process failed: exit 1"},
      {E::Store{"io"}, "store", "store failed: io"},
      {E::Cancelled{}, "cancelled", "cancelled"},
      {E::Timeout{}, "timeout", "readiness timed out"},
  };
  static_assert(std::variant_size_v<ModelServerError::Variant> == 11);
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace
}  // namespace kavo::domain
