// What the plugin package store and the plugin MCP supervisor hand out and
// take: package references, staged packages, server specs and their
// statuses.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/plugin/registry.hpp"
#include "domain/plugin/values.hpp"

namespace kavo::domain {

// A package folder; the id is absent for a package still in staging.
struct PluginPackageRef {
  std::string location;
  std::optional<PluginId> id;
  friend bool operator==(const PluginPackageRef&, const PluginPackageRef&) = default;
};

// Unpacked or copied into a staging folder, hashed, not yet installed.
struct StagedPluginPackage {
  PluginInstallSource source;
  std::string staging_dir;
  ContentHash content_hash;
  friend bool operator==(const StagedPluginPackage&, const StagedPluginPackage&) = default;
};

// One MCP server of a plugin, ready to run. `key` is
// "plugin:" + plugin id + ":" + server id.
struct PluginMcpServerSpec {
  std::string key;
  PluginId plugin_id;
  std::string server_id;
  std::string display_name;
  std::string command;
  std::vector<std::string> args;
  // Later pairs win over earlier ones of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;
  std::string transport;
  friend bool operator==(const PluginMcpServerSpec&, const PluginMcpServerSpec&) = default;
};

struct PluginMcpStatus {
  std::string key;
  bool running = false;
  std::optional<std::string> error;
  friend bool operator==(const PluginMcpStatus&, const PluginMcpStatus&) = default;
};

// One status per requested server, in the order of the request.
struct PluginMcpStatusSet {
  std::vector<PluginMcpStatus> statuses;
  friend bool operator==(const PluginMcpStatusSet&, const PluginMcpStatusSet&) = default;
};

}  // namespace kavo::domain
