#include "backend/core/modules/plugins.hpp"

#include "application/plugin/manifest.hpp"
#include "application/plugin/usecases.hpp"
#include "infrastructure/plugin/mcp_supervisor.hpp"
#include "infrastructure/plugin/package_store.hpp"
#include "infrastructure/plugin/registry_store.hpp"

namespace kavo::backend::core {

namespace plugin = infrastructure::plugin;

PluginsModule::PluginsModule(const PluginsModuleDeps& d)
    : packages(std::make_shared<plugin::FsPluginPackageStore>(d.data_dir + "/plugins")),
      registry(std::make_shared<plugin::FsPluginRegistryStore>(d.data_dir + "/plugins")),
      validator(std::make_shared<application::JsonPluginManifestValidator>(
          std::string(kPluginEngineVersion))),
      supervisor(std::make_shared<plugin::ExternalMcpPluginSupervisor>()) {
  namespace app = application;
  const app::PluginPorts ports{packages, registry, validator, supervisor, d.events};
  review_plugin_package = std::make_shared<app::ReviewPluginPackage>(ports);
  install_plugin = std::make_shared<app::InstallPluginFromArchive>(ports);
  list_plugins = std::make_shared<app::ListPlugins>(ports);
  set_plugin_enabled = std::make_shared<app::SetPluginEnabled>(ports);
  uninstall_plugin = std::make_shared<app::UninstallPlugin>(ports);
  list_plugin_runtime_contributions = std::make_shared<app::ListPluginRuntimeContributions>(ports);
  reconcile_plugin_mcp_servers = std::make_shared<app::ReconcilePluginMcpServers>(ports);
}

}  // namespace kavo::backend::core
