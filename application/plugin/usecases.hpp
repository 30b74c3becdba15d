// The plugin commands' use cases: review a package (staged, nothing
// installed), install one (staged and reviewed afresh, committed,
// registered enabled, announced, MCP servers reconciled), and administer
// the installed ones (list, enable or disable, uninstall, the runtime
// catalogue the web client loads).
//
// Each change of the registry is one read-change-write under the
// document's lock (`update_registry`), so two commands at once keep both
// changes. What was done before a failing step stays done.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/plugin/admin.hpp"

namespace kavo::application {

enum class PluginSourceKind : std::uint8_t { Directory, Archive };

// "directory" or "archive", exactly; the review command answers any other
// text as INVALID "invalid plugin source kind: {}".
std::optional<PluginSourceKind> parse_plugin_source_kind(std::string_view text);

struct PluginReview {
  domain::PluginInstallSource source;
  domain::PluginManifest manifest;
  domain::ContentHash content_hash;
  PluginContributionSummary contribution_summary;
  friend bool operator==(const PluginReview&, const PluginReview&) = default;
};

struct PluginInstallResult {
  PluginReview review;
  PluginAdmin plugin;
  bool restart_required = true;
  // The broken plugins the reconcile after the install skipped, named.
  std::vector<std::string> warnings;
  friend bool operator==(const PluginInstallResult&, const PluginInstallResult&) = default;
};

enum class RemovalOutcome : std::uint8_t { Removed, Tombstoned, NotFound };

struct PluginUninstallResult {
  std::string plugin_id;
  RemovalOutcome removal_outcome = RemovalOutcome::Removed;
  bool restart_required = true;
  friend bool operator==(const PluginUninstallResult&, const PluginUninstallResult&) = default;
};

struct PluginRuntimePlugin {
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::string version;
  std::string bundle_url;
  std::optional<std::string> icon_url;
  std::string content_hash;
  domain::PluginContributionSet contributes;
  friend bool operator==(const PluginRuntimePlugin&, const PluginRuntimePlugin&) = default;
};

// The active plugins in registry order.
struct PluginRuntimeCatalog {
  std::vector<PluginRuntimePlugin> plugins;
  friend bool operator==(const PluginRuntimeCatalog&, const PluginRuntimeCatalog&) = default;
};

// Reads and validates the staged package's manifest.
AppResult<PluginReview> review_staged(domain::PluginPackageStore& packages,
                                      domain::PluginManifestValidator& validator,
                                      const domain::StagedPluginPackage& staged);

// Commits the staged package under its manifest id, registers it enabled
// (replacing an entry of that id in place, whatever its version or state),
// publishes `pluginInstalled` and reconciles the MCP servers (the
// supervisor's answer is ignored; a broken plugin is skipped and named in
// the warnings).
AppResult<PluginInstallResult> install_from_staged(const PluginPorts& ports,
                                                   domain::StagedPluginPackage staged);

// Stages a package and reviews it; the staged copy goes once reviewed.
class ReviewPluginPackage {
 public:
  explicit ReviewPluginPackage(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<PluginReview> execute(PluginSourceKind kind, std::string_view path);

 private:
  PluginPorts ports_;
};

// Both install commands: from a folder or from an archive. No staged copy
// is left, whatever the outcome.
class InstallPluginFromArchive {
 public:
  explicit InstallPluginFromArchive(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<PluginInstallResult> execute(PluginSourceKind kind, std::string_view path);

 private:
  PluginPorts ports_;
};

// Every registered plugin, sorted by display name then id (bytes); one
// whose manifest fails is listed "invalid" with the error's text.
class ListPlugins {
 public:
  explicit ListPlugins(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<std::vector<PluginAdmin>> execute();

 private:
  PluginPorts ports_;
};

// Sets the plugin "enabled" or "disabled" with a restart required; a
// disable stops its servers first; then the servers are reconciled.
class SetPluginEnabled {
 public:
  explicit SetPluginEnabled(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<PluginAdmin> execute(std::string_view plugin_id, bool enabled);

 private:
  PluginPorts ports_;
};

// Stops the plugin's servers, forgets it, removes its installed folder.
class UninstallPlugin {
 public:
  explicit UninstallPlugin(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<PluginUninstallResult> execute(std::string_view plugin_id);

 private:
  PluginPorts ports_;
};

// The bundles, icons and contributions of the active plugins; a broken
// one is left out (the list shows it "invalid").
class ListPluginRuntimeContributions {
 public:
  explicit ListPluginRuntimeContributions(PluginPorts ports) : ports_(std::move(ports)) {}
  AppResult<PluginRuntimeCatalog> execute();

 private:
  PluginPorts ports_;
};

}  // namespace kavo::application
