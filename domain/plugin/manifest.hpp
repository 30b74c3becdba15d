// The validated plugin manifest, as the manifest validator gives it from a
// package's "kavo-plugin.json": who the plugin is, its entry script and
// icon inside the package, and what it contributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/plugin/contributions.hpp"
#include "domain/plugin/values.hpp"

namespace kavo::domain {

enum class PluginTrustLevel : std::uint8_t { Full };
enum class PluginCapability : std::uint8_t { Ui, Mcp };

struct PluginManifest {
  std::uint32_t manifest_version = 1;
  PluginId id = {};
  std::string display_name = {};
  std::optional<std::string> publisher = {};
  PluginVersion version;
  std::optional<std::string> description = {};
  // The accepted engine versions as written, when the manifest names them.
  std::optional<std::string> engine_requirement = {};
  RelativePath main = {};
  std::optional<RelativePath> icon = {};
  PluginTrustLevel trust_level = PluginTrustLevel::Full;
  std::vector<PluginCapability> capabilities = {};
  PluginContributionSet contributes = {};
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

}  // namespace kavo::domain
