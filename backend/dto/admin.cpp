#include "backend/dto/admin.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<PluginTrustLevel>) {
  return json::names<PluginTrustLevel>({{PluginTrustLevel::Full, "full"}});
}
KAVO_JSON_DEFINE(PluginTrustLevel)

constexpr auto json_schema(json::Tag<PluginContributionSummaryDto>) {
  using R = PluginContributionSummaryDto;
  return json::record<R>(
      "PluginContributionSummaryDto", json::required("topLevelMenus", &R::top_level_menus),
      json::required("menuItems", &R::menu_items), json::required("layouts", &R::layouts),
      json::required("mcpServers", &R::mcp_servers));
}
KAVO_JSON_DEFINE(PluginContributionSummaryDto)

constexpr auto json_schema(json::Tag<PluginAdminDto>) {
  using R = PluginAdminDto;
  return json::record<R>(
      "PluginAdminDto", json::required("id", &R::id),
      json::required("displayName", &R::display_name), json::optional("publisher", &R::publisher),
      json::required("version", &R::version), json::optional("description", &R::description),
      json::optional("iconUrl", &R::icon_url), json::required("sourceKind", &R::source_kind),
      json::optional("sourceLabel", &R::source_label),
      json::required("lifecycleState", &R::lifecycle_state), json::required("enabled", &R::enabled),
      json::optional("pendingEnableState", &R::pending_enable_state),
      json::required("pendingUninstall", &R::pending_uninstall),
      json::required("restartRequired", &R::restart_required),
      json::required("trustLevel", &R::trust_level),
      json::required("contributionSummary", &R::contribution_summary),
      json::optional("error", &R::error));
}
KAVO_JSON_DEFINE(PluginAdminDto)

constexpr auto json_schema(json::Tag<PluginReviewDto>) {
  using R = PluginReviewDto;
  return json::record<R>(
      "PluginReviewDto", json::required("id", &R::id),
      json::required("displayName", &R::display_name), json::optional("publisher", &R::publisher),
      json::required("version", &R::version), json::optional("description", &R::description),
      json::required("sourceKind", &R::source_kind),
      json::optional("sourceLabel", &R::source_label),
      json::required("contentHash", &R::content_hash),
      json::required("trustLevel", &R::trust_level),
      json::required("contributionSummary", &R::contribution_summary),
      json::required("contributes", &R::contributes));
}
KAVO_JSON_DEFINE(PluginReviewDto)

constexpr auto json_schema(json::Tag<PluginInstallResultDto>) {
  using R = PluginInstallResultDto;
  return json::record<R>("PluginInstallResultDto", json::required("plugin", &R::plugin),
                         json::required("review", &R::review),
                         json::required("restartRequired", &R::restart_required),
                         json::defaulted("warnings", &R::warnings));
}
KAVO_JSON_DEFINE(PluginInstallResultDto)

constexpr auto json_schema(json::Tag<PluginRemovalOutcome>) {
  using E = PluginRemovalOutcome;
  return json::names<E>(
      {{E::Removed, "removed"}, {E::Tombstoned, "tombstoned"}, {E::NotFound, "notFound"}});
}
KAVO_JSON_DEFINE(PluginRemovalOutcome)

constexpr auto json_schema(json::Tag<PluginUninstallResultDto>) {
  using R = PluginUninstallResultDto;
  return json::record<R>("PluginUninstallResultDto", json::required("pluginId", &R::plugin_id),
                         json::required("removalOutcome", &R::removal_outcome),
                         json::required("restartRequired", &R::restart_required));
}
KAVO_JSON_DEFINE(PluginUninstallResultDto)

constexpr auto json_schema(json::Tag<PluginRuntimePluginDto>) {
  using R = PluginRuntimePluginDto;
  return json::record<R>(
      "PluginRuntimePluginDto", json::required("id", &R::id),
      json::required("displayName", &R::display_name), json::optional("publisher", &R::publisher),
      json::required("version", &R::version), json::required("bundleUrl", &R::bundle_url),
      json::optional("iconUrl", &R::icon_url), json::required("contentHash", &R::content_hash),
      json::required("contributes", &R::contributes));
}
KAVO_JSON_DEFINE(PluginRuntimePluginDto)

constexpr auto json_schema(json::Tag<PluginRuntimeContributionCatalogDto>) {
  using R = PluginRuntimeContributionCatalogDto;
  return json::record<R>("PluginRuntimeContributionCatalogDto",
                         json::required("plugins", &R::plugins));
}
KAVO_JSON_DEFINE(PluginRuntimeContributionCatalogDto)

constexpr auto json_schema(json::Tag<McpToolCatalogueDto>) {
  using R = McpToolCatalogueDto;
  return json::record<R>("McpToolCatalogueDto",
                         json::required("readOnlyTools", &R::read_only_tools),
                         json::required("writeActionTools", &R::write_action_tools));
}
KAVO_JSON_DEFINE(McpToolCatalogueDto)

constexpr auto json_schema(json::Tag<ProjectMcpToolPermissionsDto>) {
  using R = ProjectMcpToolPermissionsDto;
  return json::record<R>("ProjectMcpToolPermissionsDto", json::required("version", &R::version),
                         json::required("catalogue", &R::catalogue),
                         json::required("projectDefault", &R::project_default),
                         json::required("agents", &R::agents));
}
KAVO_JSON_DEFINE(ProjectMcpToolPermissionsDto)

}  // namespace kavo::backend::dto
