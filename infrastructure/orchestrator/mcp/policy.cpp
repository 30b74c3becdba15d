#include "infrastructure/orchestrator/mcp/policy.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/uuid.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::infrastructure {

void ToolPolicyRegistry::set_policy(std::string requester, domain::AgentToolPolicy policy) {
  std::unique_lock lock(mutex_);
  policies_.insert_or_assign(std::move(requester), std::move(policy));
}

std::optional<domain::AgentToolPolicy> ToolPolicyRegistry::get(std::string_view requester) const {
  std::shared_lock lock(mutex_);
  const auto it = policies_.find(std::string(requester));
  if (it == policies_.end()) return std::nullopt;
  return it->second;
}

void ToolPolicyRegistry::clear(std::string_view requester) {
  std::unique_lock lock(mutex_);
  policies_.erase(std::string(requester));
}

namespace {

constexpr std::array<std::string_view, 6> kTicketBoundTools = {
    "kavo_ticket_update",        "kavo_ticket_update_status", "kavo_ticket_update_priority",
    "kavo_ticket_update_carnet", "kavo_ticket_link",          "kavo_ticket_unlink"};

std::unexpected<ToolPolicyRefusal> refuse(ToolPolicyRefusal::Kind kind, std::string text) {
  return std::unexpected(ToolPolicyRefusal{kind, std::move(text)});
}

std::optional<domain::AgentId> agent_of(std::string_view requester) {
  if (requester.size() != 36) return std::nullopt;
  const auto id = Uuid::parse(requester);
  if (!id) return std::nullopt;
  return domain::AgentId::from_uuid(*id);
}

}  // namespace

Result<void, ToolPolicyRefusal> enforce_ephemeral_policy(const domain::AgentToolPolicy& policy,
                                                         std::string_view requester,
                                                         std::string_view tool,
                                                         const json::Value& arguments) {
  using K = ToolPolicyRefusal::Kind;
  if (!policy.permits(tool))
    return refuse(K::Rejected,
                  fmt::format("tool `{}` is not permitted for requester {}", tool, requester));
  if (std::find(kTicketBoundTools.begin(), kTicketBoundTools.end(), tool) ==
      kTicketBoundTools.end())
    return {};
  const json::Value* ref = arguments.find("ref");
  if (!ref || ref->kind() != json::Value::Kind::String)
    return refuse(K::InvalidArguments,
                  fmt::format("tool `{}` requires a ticket ref under the active policy", tool));
  const auto issue = domain::IssueRef::from_str(ref->as_string());
  if (!issue)
    return refuse(K::InvalidArguments,
                  fmt::format("invalid ticket ref: {}", issue.error().message()));
  if (!policy.permits_ticket_mutation(tool, *issue))
    return refuse(K::Rejected, fmt::format("tool `{}` is not permitted for ticket {}", tool,
                                           issue->to_string()));
  return {};
}

Result<std::optional<domain::McpToolPolicy>, ToolPolicyRefusal> durable_tool_policy(
    const domain::Project& project, std::string_view requester, bool has_ephemeral,
    domain::McpToolPermissionStore& permissions) {
  using K = ToolPolicyRefusal::Kind;
  const auto known = domain::all_mcp_tool_names();
  const auto read_only = domain::read_only_mcp_tool_names();
  if (const auto agent = agent_of(requester)) {
    auto doc = permissions.load_mcp_tool_permissions(project);
    if (!doc)
      return refuse(K::Failed, "failed to load MCP tool permissions: " + doc.error().message());
    auto policy = doc->effective_policy(*agent, read_only, known);
    if (!policy)
      return refuse(K::Failed, "invalid MCP tool permissions: " + policy.error().message());
    return std::optional<domain::McpToolPolicy>(std::move(*policy));
  }
  if (!requester.empty() && requester != "mcp" && has_ephemeral) return std::nullopt;
  auto policy = domain::McpToolPolicy::read_only(read_only, known);
  if (!policy)
    return refuse(K::Failed, "invalid read-only MCP tool fallback: " + policy.error().message());
  return std::optional<domain::McpToolPolicy>(std::move(*policy));
}

Result<void, ToolPolicyRefusal> enforce_durable_policy(const domain::McpToolPolicy& policy,
                                                       std::string_view requester,
                                                       std::string_view tool) {
  if (policy.permits(tool)) return {};
  return refuse(ToolPolicyRefusal::Kind::Rejected,
                fmt::format("MCP tool `{}` is not permitted for requester {}", tool,
                            requester.empty() ? std::string_view("mcp") : requester));
}

Result<void, ToolPolicyRefusal> check_tool_call(const domain::Project& project,
                                                std::string_view requester, std::string_view tool,
                                                const json::Value& arguments,
                                                const ToolPolicyRegistry* policies,
                                                domain::McpToolPermissionStore* permissions) {
  const auto ephemeral = policies ? policies->get(requester) : std::nullopt;
  if (ephemeral) KAVO_TRY(enforce_ephemeral_policy(*ephemeral, requester, tool, arguments));
  if (!permissions) return {};
  const auto durable =
      KAVO_TRY(durable_tool_policy(project, requester, ephemeral.has_value(), *permissions));
  if (durable) KAVO_TRY(enforce_durable_policy(*durable, requester, tool));
  return {};
}

}  // namespace kavo::infrastructure
