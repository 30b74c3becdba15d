// Answers of the plugin administration and permission commands. The model
// server records live in model_server.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/plugin/contributions.hpp"
#include "domain/plugin/registry.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

enum class PluginTrustLevel : std::uint8_t { Full };

struct PluginContributionSummaryDto {
  std::uint64_t top_level_menus = 0;
  std::uint64_t menu_items = 0;
  std::uint64_t layouts = 0;
  std::uint64_t mcp_servers = 0;

  friend bool operator==(const PluginContributionSummaryDto&,
                         const PluginContributionSummaryDto&) = default;
};

struct PluginAdminDto {
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  std::string source_kind;
  std::optional<std::string> source_label;
  domain::PluginLifecycleState lifecycle_state = domain::PluginLifecycleState::Enabled;
  bool enabled = false;
  std::optional<bool> pending_enable_state;
  bool pending_uninstall = false;
  bool restart_required = false;
  PluginTrustLevel trust_level = PluginTrustLevel::Full;
  PluginContributionSummaryDto contribution_summary;
  std::optional<std::string> error;
  friend bool operator==(const PluginAdminDto&, const PluginAdminDto&) = default;
};
using PluginAdminListDto = std::vector<PluginAdminDto>;

struct PluginReviewDto {
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::string version;
  std::optional<std::string> description;
  std::string source_kind;
  std::optional<std::string> source_label;
  std::string content_hash;
  PluginTrustLevel trust_level = PluginTrustLevel::Full;
  PluginContributionSummaryDto contribution_summary;
  domain::PluginContributionSet contributes;
  friend bool operator==(const PluginReviewDto&, const PluginReviewDto&) = default;
};

struct PluginInstallResultDto {
  PluginAdminDto plugin;
  PluginReviewDto review;
  bool restart_required = false;
  // The broken plugins skipped while the servers were brought in line.
  std::vector<std::string> warnings;
  friend bool operator==(const PluginInstallResultDto&, const PluginInstallResultDto&) = default;
};

enum class PluginRemovalOutcome : std::uint8_t { Removed, Tombstoned, NotFound };

struct PluginUninstallResultDto {
  std::string plugin_id;
  PluginRemovalOutcome removal_outcome = PluginRemovalOutcome::Removed;
  bool restart_required = false;
  friend bool operator==(const PluginUninstallResultDto&,
                         const PluginUninstallResultDto&) = default;
};

struct PluginRuntimePluginDto {
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::string version;
  std::string bundle_url;
  std::optional<std::string> icon_url;
  std::string content_hash;
  domain::PluginContributionSet contributes;
  friend bool operator==(const PluginRuntimePluginDto&, const PluginRuntimePluginDto&) = default;
};

struct PluginRuntimeContributionCatalogDto {
  std::vector<PluginRuntimePluginDto> plugins;
  friend bool operator==(const PluginRuntimeContributionCatalogDto&,
                         const PluginRuntimeContributionCatalogDto&) = default;
};

struct McpToolCatalogueDto {
  std::vector<std::string> read_only_tools;
  std::vector<std::string> write_action_tools;
  friend bool operator==(const McpToolCatalogueDto&, const McpToolCatalogueDto&) = default;
};

struct ProjectMcpToolPermissionsDto {
  std::uint32_t version = 1;
  McpToolCatalogueDto catalogue;
  // Null when the project has no default.
  std::optional<domain::McpToolPolicy> project_default;
  std::vector<domain::AgentMcpToolPolicyOverride> agents;
  friend bool operator==(const ProjectMcpToolPermissionsDto&,
                         const ProjectMcpToolPermissionsDto&) = default;
};

// The permission documents travel in their own form; no permission set
// resolved is answered as null.
using ProjectPermissionsDto = domain::ProjectPermissions;
using EffectivePermissionsDto = std::optional<domain::EffectivePermissions>;
using ResolvedAgentSystemPermissionsDto = domain::ResolvedAgentSystemPermissions;
using ProjectSystemPermissionsDto = domain::ProjectSystemPermissions;

KAVO_JSON_CODEC(PluginTrustLevel);
KAVO_JSON_CODEC(PluginContributionSummaryDto);
KAVO_JSON_CODEC(PluginAdminDto);
KAVO_JSON_CODEC(PluginReviewDto);
KAVO_JSON_CODEC(PluginInstallResultDto);
KAVO_JSON_CODEC(PluginRemovalOutcome);
KAVO_JSON_CODEC(PluginUninstallResultDto);
KAVO_JSON_CODEC(PluginRuntimePluginDto);
KAVO_JSON_CODEC(PluginRuntimeContributionCatalogDto);
KAVO_JSON_CODEC(McpToolCatalogueDto);
KAVO_JSON_CODEC(ProjectMcpToolPermissionsDto);

}  // namespace kavo::backend::dto
