// The registry of installed plugins (`registry.json`): for each plugin its
// lifecycle state, where it was installed from, the hash of its files,
// whether a restart is pending and the last error recorded for it.
//
// Ids and hashes are read as stored, without their rules, and entries with
// the same id are kept as they stand; the list operations act on the first
// entry with a given id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/plugin/values.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class PluginLifecycleState : std::uint8_t {
  Enabled,
  Disabled,
  PendingEnable,
  PendingDisable,
  PendingUninstall,
  Invalid,
};

// Labels of the archive or folder a plugin was installed from.
struct PluginInstallArchive {
  std::string path_label;
  friend bool operator==(const PluginInstallArchive&, const PluginInstallArchive&) = default;
};
struct PluginInstallDirectory {
  std::string path_label;
  friend bool operator==(const PluginInstallDirectory&, const PluginInstallDirectory&) = default;
};
using PluginInstallSource = std::variant<PluginInstallArchive, PluginInstallDirectory>;

struct PluginRegistryEntry {
  PluginId id;
  PluginLifecycleState lifecycle_state = PluginLifecycleState::Enabled;
  PluginInstallSource source;
  ContentHash content_hash;
  bool restart_required = false;
  std::optional<std::string> error;
  friend bool operator==(const PluginRegistryEntry&, const PluginRegistryEntry&) = default;
};

struct PluginRegistry {
  std::uint32_t version = 1;
  // In the order of insertion.
  std::vector<PluginRegistryEntry> plugins;

  const PluginRegistryEntry* find(const PluginId& id) const;
  // Takes out the first entry with `id`; the others keep their order.
  std::optional<PluginRegistryEntry> remove(const PluginId& id);
  // Replaces the first entry with the entry's id in place, else appends.
  void upsert(PluginRegistryEntry entry);

  friend bool operator==(const PluginRegistry&, const PluginRegistry&) = default;
};

KAVO_JSON_CODEC(PluginLifecycleState);
KAVO_JSON_CODEC(PluginInstallArchive);
KAVO_JSON_CODEC(PluginInstallDirectory);
KAVO_JSON_CODEC(PluginInstallSource);
KAVO_JSON_CODEC(PluginRegistryEntry);
KAVO_JSON_CODEC(PluginRegistry);

}  // namespace kavo::domain
