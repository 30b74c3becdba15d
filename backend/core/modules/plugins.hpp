// The plugins: their packages and registry under the user data folder's
// "plugins", the manifest validator of this engine version, the MCP
// servers of the active plugins, and the use cases the plugin commands
// and the start-up run over them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kavo::domain {
class EventBus;
class PluginManifestValidator;
class PluginMcpSupervisor;
class PluginPackageStore;
class PluginRegistryStore;
}  // namespace kavo::domain
namespace kavo::application {
class InstallPluginFromArchive;
class ListPluginRuntimeContributions;
class ListPlugins;
class ReconcilePluginMcpServers;
class ReviewPluginPackage;
class SetPluginEnabled;
class UninstallPlugin;
}  // namespace kavo::application

namespace kavo::backend::core {

// The version manifests are checked against.
inline constexpr std::string_view kPluginEngineVersion = "0.3.0";

struct PluginsModuleDeps {
  // The user data folder as text; the plugins live in its "plugins".
  std::string data_dir;
  std::shared_ptr<domain::EventBus> events;
};

struct PluginsModule {
  explicit PluginsModule(const PluginsModuleDeps& deps);

  std::shared_ptr<domain::PluginPackageStore> packages;
  std::shared_ptr<domain::PluginRegistryStore> registry;
  std::shared_ptr<domain::PluginManifestValidator> validator;
  // Its servers end with the last holder.
  std::shared_ptr<domain::PluginMcpSupervisor> supervisor;

  std::shared_ptr<application::ReviewPluginPackage> review_plugin_package;
  std::shared_ptr<application::InstallPluginFromArchive> install_plugin;
  std::shared_ptr<application::ListPlugins> list_plugins;
  std::shared_ptr<application::SetPluginEnabled> set_plugin_enabled;
  std::shared_ptr<application::UninstallPlugin> uninstall_plugin;
  std::shared_ptr<application::ListPluginRuntimeContributions> list_plugin_runtime_contributions;
  // Run once by the windowed start-up.
  std::shared_ptr<application::ReconcilePluginMcpServers> reconcile_plugin_mcp_servers;
};

}  // namespace kavo::backend::core
