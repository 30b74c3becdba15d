#include "domain/permission/mcp_tool_permissions.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/error_enum_format.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(McpToolPermissionError)

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<McpToolPolicy>) {
  using R = McpToolPolicy;
  return json::record<R>("McpToolPolicy", json::required("allowedTools", &R::allowed_tools));
}
KAVO_JSON_DEFINE(McpToolPolicy)

constexpr auto json_schema(json::Tag<AgentMcpToolPolicyOverride>) {
  using R = AgentMcpToolPolicyOverride;
  return json::record<R>("AgentMcpToolPolicyOverride", json::required("agentId", &R::agent_id),
                         json::required("policy", &R::policy));
}
KAVO_JSON_DEFINE(AgentMcpToolPolicyOverride)

constexpr auto json_schema(json::Tag<ProjectMcpToolPermissions>) {
  using R = ProjectMcpToolPermissions;
  return json::record<R>("ProjectMcpToolPermissions", json::required("version", &R::version),
                         json::defaulted("projectDefault", &R::project_default),
                         json::required("agents", &R::agents));
}
KAVO_JSON_DEFINE(ProjectMcpToolPermissions)

// ------------------------------------------------------------- catalogue

namespace {

std::vector<std::string> catalogue_names(bool read_only_only) {
  std::vector<std::string> out;
  for (const ClassifiedToolName& t : classified_tool_names)
    if (!read_only_only || t.read_only) out.emplace_back(t.name);
  return out;
}

}  // namespace

std::span<const std::string> all_mcp_tool_names() {
  static const std::vector<std::string> names = catalogue_names(false);
  return names;
}

std::span<const std::string> read_only_mcp_tool_names() {
  static const std::vector<std::string> names = catalogue_names(true);
  return names;
}

// ------------------------------------------------------------ operations

namespace {

McpToolResult<void> check_names(std::span<const std::string> names,
                                std::span<const std::string> known_tools) {
  const std::unordered_set<std::string_view> known(known_tools.begin(), known_tools.end());
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : names) {
    if (name.empty()) return std::unexpected(McpToolPermissionError::EmptyToolName{});
    if (!known.contains(name)) return std::unexpected(McpToolPermissionError::UnknownTool{name});
    if (!seen.insert(name).second)
      return std::unexpected(McpToolPermissionError::DuplicateTool{name});
  }
  return {};
}

}  // namespace

McpToolResult<McpToolPolicy> McpToolPolicy::create(std::vector<std::string> allowed_tools,
                                                   std::span<const std::string> known_tools) {
  KAVO_TRY(check_names(allowed_tools, known_tools));
  return McpToolPolicy{std::move(allowed_tools)};
}

McpToolResult<McpToolPolicy> McpToolPolicy::read_only(std::span<const std::string> read_only_tools,
                                                      std::span<const std::string> known_tools) {
  return create(std::vector<std::string>(read_only_tools.begin(), read_only_tools.end()),
                known_tools);
}

McpToolResult<void> McpToolPolicy::validate(std::span<const std::string> known_tools) const {
  return check_names(allowed_tools, known_tools);
}

bool McpToolPolicy::permits(std::string_view tool) const {
  return std::ranges::find(allowed_tools, tool) != allowed_tools.end();
}

McpToolResult<void> ProjectMcpToolPermissions::validate(
    std::span<const std::string> known_tools) const {
  if (version != 1) return std::unexpected(McpToolPermissionError::UnsupportedVersion{version});
  if (project_default) KAVO_TRY(project_default->validate(known_tools));
  std::unordered_set<AgentId> seen;
  for (const AgentMcpToolPolicyOverride& o : agents) {
    if (!seen.insert(o.agent_id).second)
      return std::unexpected(McpToolPermissionError::DuplicateAgentOverride{{o.agent_id}});
    KAVO_TRY(o.policy.validate(known_tools));
  }
  return {};
}

McpToolResult<McpToolPolicy> ProjectMcpToolPermissions::effective_policy(
    AgentId agent, std::span<const std::string> read_only_tools,
    std::span<const std::string> known_tools) const {
  KAVO_TRY(validate(known_tools));
  const auto own = std::ranges::find(agents, agent, &AgentMcpToolPolicyOverride::agent_id);
  if (own != agents.end()) return own->policy;
  if (project_default) return *project_default;
  return McpToolPolicy::read_only(read_only_tools, known_tools);
}

}  // namespace kavo::domain
