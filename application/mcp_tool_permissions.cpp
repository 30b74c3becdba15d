#include "application/mcp_tool_permissions.hpp"

#include <set>
#include <utility>

#include "base/invariant.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/project.hpp"

namespace kavo::application {

using domain::McpToolPermissionError;

AppResult<McpToolPermissionCatalogue> McpToolPermissionCatalogue::create(
    std::vector<std::string> read_only, std::vector<std::string> write_action) {
  std::set<std::string_view> seen;
  for (const auto* list : {&read_only, &write_action})
    for (const auto& name : *list) {
      if (name.empty())
        return std::unexpected(permission_error(McpToolPermissionError::EmptyToolName{}));
      if (!seen.insert(name).second)
        return std::unexpected(permission_error(McpToolPermissionError::DuplicateTool{name}));
    }
  McpToolPermissionCatalogue c;
  c.read_only_ = std::move(read_only);
  c.write_action_ = std::move(write_action);
  return c;
}

McpToolPermissionCatalogue McpToolPermissionCatalogue::standard() {
  std::vector<std::string> read_only, write_action;
  for (const auto& tool : domain::classified_tool_names)
    (tool.read_only ? read_only : write_action).emplace_back(tool.name);
  auto c = create(std::move(read_only), std::move(write_action));
  KAVO_INVARIANT(c.has_value(), "MCP tool catalogue classification is valid");
  return std::move(*c);
}

std::vector<std::string> McpToolPermissionCatalogue::known() const {
  std::vector<std::string> all = read_only_;
  all.insert(all.end(), write_action_.begin(), write_action_.end());
  return all;
}

AppError permission_error(const McpToolPermissionError& e) {
  return AppError::Invalid{e.message()};
}

AppResult<void> validate_policy(const std::optional<domain::McpToolPolicy>& policy,
                                const McpToolPermissionCatalogue& catalogue) {
  if (!policy) return {};
  if (auto ok = policy->validate(catalogue.known()); !ok)
    return std::unexpected(permission_error(ok.error()));
  return {};
}

AppResult<void> validate_doc(const domain::ProjectMcpToolPermissions& doc,
                             const McpToolPermissionCatalogue& catalogue) {
  if (auto ok = doc.validate(catalogue.known()); !ok)
    return std::unexpected(permission_error(ok.error()));
  return {};
}

AppResult<McpToolPermissionsOutput> ReadMcpToolPermissions::execute(
    const domain::Project& project) {
  domain::ProjectMcpToolPermissions doc =
      KAVO_TRY(ports_.store->load_mcp_tool_permissions(project));
  KAVO_TRY(validate_doc(doc, ports_.catalogue));
  return McpToolPermissionsOutput{ports_.catalogue, std::move(doc)};
}

namespace {

// One locked edit: `change` alters the document, which is checked before it
// is written; a refused document is not saved.
template <class Change>
AppResult<McpToolPermissionsOutput> edit(domain::McpToolPermissionStore& store,
                                         const domain::Project& project,
                                         const McpToolPermissionCatalogue& catalogue,
                                         Change change) {
  std::optional<AppError> refused;
  domain::ProjectMcpToolPermissions saved;
  KAVO_TRY(store.update_mcp_tool_permissions(project, [&](domain::ProjectMcpToolPermissions& doc) {
    change(doc);
    if (auto ok = validate_doc(doc, catalogue); !ok) {
      refused = ok.error();
      return false;
    }
    saved = doc;
    return true;
  }));
  if (refused) return std::unexpected(std::move(*refused));
  return McpToolPermissionsOutput{catalogue, std::move(saved)};
}

}  // namespace

AppResult<McpToolPermissionsOutput> UpdateProjectMcpToolPermissions::execute(
    const domain::Project& project, std::optional<domain::McpToolPolicy> policy) {
  KAVO_TRY(validate_policy(policy, ports_.catalogue));
  return edit(
      *ports_.store, project, ports_.catalogue,
      [&](domain::ProjectMcpToolPermissions& doc) { doc.project_default = std::move(policy); });
}

AppResult<McpToolPermissionsOutput> UpdateAgentMcpToolPermissions::execute(
    const domain::Project& project, domain::AgentId agent,
    std::optional<domain::McpToolPolicy> policy) {
  KAVO_TRY(validate_policy(policy, ports_.catalogue));
  return edit(*ports_.store, project, ports_.catalogue,
              [&](domain::ProjectMcpToolPermissions& doc) {
                std::erase_if(doc.agents, [&](const auto& o) { return o.agent_id == agent; });
                if (policy) doc.agents.push_back({agent, std::move(*policy)});
              });
}

}  // namespace kavo::application
