// The plugin manager: reviewing a package, installing it from a folder or
// an archive, listing, enabling or disabling and uninstalling plugins, and
// the catalogue of what the installed plugins contribute at run time.
#pragma once

#include <string>

#include "backend/commands/command.hpp"
#include "backend/dto/admin.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

struct PluginPathRequest {
  std::string path;
  static constexpr auto named_args() { return std::tuple{named("path", &PluginPathRequest::path)}; }
};

struct PluginRequest {
  std::string plugin_id;
  static constexpr auto named_args() {
    return std::tuple{named("pluginId", &PluginRequest::plugin_id)};
  }
};

struct PluginEnabledRequest {
  std::string plugin_id;
  bool enabled = false;
  static constexpr auto named_args() {
    return std::tuple{named("pluginId", &PluginEnabledRequest::plugin_id),
                      named("enabled", &PluginEnabledRequest::enabled)};
  }
};

// Only the "directory" and "archive" source kinds are reviewed.
extern const Command<dto::ReviewPluginPackageDto, dto::PluginReviewDto> kPluginReviewPackage;
extern const Command<PluginPathRequest, dto::PluginInstallResultDto> kPluginInstallFromDirectory;
extern const Command<PluginPathRequest, dto::PluginInstallResultDto> kPluginInstallFromArchive;
extern const Command<NoRequest, dto::PluginAdminListDto> kPluginListPlugins;
extern const Command<PluginEnabledRequest, dto::PluginAdminDto> kPluginSetEnabled;
extern const Command<PluginRequest, dto::PluginUninstallResultDto> kPluginUninstall;
extern const Command<NoRequest, dto::PluginRuntimeContributionCatalogDto>
    kPluginListRuntimeContributions;

template <class F>
void for_each_plugin_command(F&& f) {
  f(kPluginReviewPackage);
  f(kPluginInstallFromDirectory);
  f(kPluginInstallFromArchive);
  f(kPluginListPlugins);
  f(kPluginSetEnabled);
  f(kPluginUninstall);
  f(kPluginListRuntimeContributions);
}

}  // namespace kavo::backend::commands
