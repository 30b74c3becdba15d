// The permission documents: file and command permissions, system (network)
// permissions and MCP tool permissions.
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::domain {
namespace {

void shapes(const fuzz::Input& in) {
  in.check<ProjectPermissions>("ProjectPermissions");
  in.check<ProjectSystemPermissions>("ProjectSystemPermissions");
  in.check<ProjectMcpToolPermissions>("ProjectMcpToolPermissions");
}

const char* const kSeeds[] = {
    R"({"version":1,"projectDefaults":{"rules":[{"capability":"read","effect":"allow","paths":["src/**","[a-z]?"],"commands":[]},{"capability":"executeBash","effect":"deny","commands":[{"matcher":{"kind":"prefix","value":"git"},"effect":"allow"},{"matcher":{"value":"npm *","kind":"glob"},"effect":"deny"}]}],"fallback":"ask"},"agents":[{"agentId":"00000000-0000-4000-8000-000000000001","permissions":{"rules":[],"fallback":"deny"}}]})",
    R"({"version":1,"projectDefault":{"network":"ask"},"agents":[{"agentId":"00000000-0000-4000-8000-000000000002","permissions":{}}]})",
    R"({"version":1,"projectDefault":null,"agents":[{"agentId":"00000000-0000-4000-8000-000000000003","policy":{"allowedTools":["kavo_list_agents"]}}]})",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::domain
