// What the plugin use cases share: an installed plugin with its validated
// manifest (`descriptor_for`), the administration row built from it, the
// asset URLs the web client loads through the `kavo-plugin` scheme, the
// mapping of the plugin ports' errors, and the MCP servers the active
// plugins want running (`active_mcp_specs`, handed to the supervisor at
// start-up by ReconcilePluginMcpServers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "domain/plugin/manifest.hpp"
#include "domain/plugin/packages.hpp"
#include "domain/plugin/registry.hpp"
#include "domain/ports/plugin_manifest_validator.hpp"
#include "domain/ports/plugin_mcp_supervisor.hpp"
#include "domain/ports/plugin_package_store.hpp"
#include "domain/ports/plugin_registry_store.hpp"

namespace kavo::application {

// A registry entry with the manifest read and validated for it.
struct PluginDescriptor {
  domain::PluginRegistryEntry entry;
  domain::PluginManifest manifest;
  friend bool operator==(const PluginDescriptor&, const PluginDescriptor&) = default;
};

struct PluginContributionSummary {
  std::uint64_t top_level_menus = 0;
  std::uint64_t menu_items = 0;
  std::uint64_t layouts = 0;
  std::uint64_t mcp_servers = 0;
  static PluginContributionSummary of(const domain::PluginContributionSet& set);
  friend bool operator==(const PluginContributionSummary&,
                         const PluginContributionSummary&) = default;
};

// One installed plugin as the administration commands show it.
struct PluginAdmin {
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  // "archive" or "directory".
  std::string source_kind;
  std::string source_label;
  domain::PluginLifecycleState lifecycle_state = domain::PluginLifecycleState::Enabled;
  bool enabled = false;
  // True for pending-enable, false for pending-disable, absent otherwise.
  std::optional<bool> pending_enable_state;
  bool pending_uninstall = false;
  bool restart_required = false;
  PluginContributionSummary contribution_summary;
  std::optional<std::string> error;
  friend bool operator==(const PluginAdmin&, const PluginAdmin&) = default;
};

// Enabled or pending-enable.
bool is_active(domain::PluginLifecycleState state);

// Takes the descriptor's texts over.
PluginAdmin admin_from_descriptor(PluginDescriptor descriptor);

// "archive" or "directory".
std::string_view source_kind(const domain::PluginInstallSource& source);
const std::string& source_label(const domain::PluginInstallSource& source);

// The store's text moves without its prefix: not found is NOT_FOUND
// "plugin package", invalid and format INVALID, I/O FILESYSTEM.
AppError map_store(const domain::PluginStoreError& e);
// PROCESS with the displayed text ("plugin MCP error: ...").
AppError map_mcp(const domain::PluginMcpError& e);
// STORE with the registry store's text.
AppError map_registry(const domain::PluginRegistryError& e);
// INVALID with the validator's text, without its prefix.
AppError map_manifest(const domain::PluginManifestError& e);

// "kavo-plugin://<id>/<version>/<hash>/<path>", nothing escaped.
std::string plugin_asset_url(std::string_view plugin_id, std::string_view version,
                             std::string_view content_hash, std::string_view path);

// The installed package of that id.
domain::PluginPackageRef plugin_package_ref(const domain::PluginId& id);

// Every "${pluginRoot}" replaced, then every "${appDataDir}" when the user
// data folder is known.
std::string substitute_vars(std::string_view text, std::string_view plugin_root,
                            const std::optional<std::string>& app_data_dir);

// A leading "/" or "\", or ":" as the second byte.
bool looks_absolute(std::string_view text);

// Reads and validates the manifest of a registered plugin.
AppResult<PluginDescriptor> descriptor_for(domain::PluginPackageStore& packages,
                                           domain::PluginManifestValidator& validator,
                                           const domain::PluginRegistryEntry& entry);

// An active plugin whose manifest cannot be read or validated (the list
// shows it "invalid"): left out of what is computed over the plugins, so
// that it breaks none of the others.
struct SkippedPlugin {
  domain::PluginId id;
  AppError error;
  // "plugin <id> skipped: <error>"
  std::string warning() const;
  friend bool operator==(const SkippedPlugin&, const SkippedPlugin&) = default;
};

struct ActiveMcpSpecs {
  std::vector<domain::PluginMcpServerSpec> specs;
  std::vector<SkippedPlugin> skipped;
  friend bool operator==(const ActiveMcpSpecs&, const ActiveMcpSpecs&) = default;
};

// The MCP servers with automatic start of every active plugin, in registry
// then manifest order, resolved against the plugin's folder and the user
// data folder; the broken active plugins, skipped. Only a package store
// that cannot list its plugins fails it.
AppResult<ActiveMcpSpecs> active_mcp_specs(domain::PluginPackageStore& packages,
                                           domain::PluginManifestValidator& validator,
                                           const domain::PluginRegistry& registry);

// The ports every plugin use case runs on.
struct PluginPorts {
  std::shared_ptr<domain::PluginPackageStore> packages;
  std::shared_ptr<domain::PluginRegistryStore> registry;
  std::shared_ptr<domain::PluginManifestValidator> validator;
  std::shared_ptr<domain::PluginMcpSupervisor> supervisor;
  std::shared_ptr<domain::EventBus> events;
};

// Run once at start-up: the servers of the active plugins as the registry
// says now. The supervisor's refusal is the answer; otherwise the warnings
// naming the broken plugins that were skipped.
class ReconcilePluginMcpServers {
 public:
  explicit ReconcilePluginMcpServers(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<std::vector<std::string>> execute();

 private:
  PluginPorts ports_;
};

}  // namespace kavo::application
