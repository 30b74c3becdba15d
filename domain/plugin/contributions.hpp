// What a plugin manifest contributes to the application: top-level menus,
// menu items, layouts drawn by a plugin component, and MCP servers started
// for the plugin. The raw entries are read from the manifest's
// "contributes" object; `validate_contributes` checks them in a fixed
// order against one set of ids and hands out the validated records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "domain/plugin/values.hpp"
#include "domain/ports/plugin_manifest_validator.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// A broken rule of a plugin value is a broken rule of the manifest.
PluginManifestError error_from(std::type_identity<PluginManifestError>, const PluginError& e);

// ------------------------------------------------------- raw manifest entries

struct RawMenu {
  std::string id;
  std::string label;
  bool top_level = false;
  std::optional<std::string> icon;
  std::optional<std::int32_t> order;
};

struct RawMenuItem {
  std::string id;
  std::string target_menu_id;
  std::string label;
  std::string command;
  std::optional<std::string> icon;
  std::optional<std::string> when;
  std::optional<std::int32_t> order;
};

struct RawLayout {
  std::string type;
  std::string label;
  std::string component;
  std::optional<std::string> icon;
  std::optional<std::string> when;
  std::optional<std::int32_t> order;
};

struct RawMcpServer {
  std::string id;
  std::string display_name;
  std::string command;
  std::string transport;
  std::vector<std::string> args;
  // Ordered by key.
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  bool auto_start = false;
  bool allow_absolute_command = false;
};

struct RawContributes {
  std::vector<RawMenu> menus;
  std::vector<RawMenuItem> menu_items;
  std::vector<RawLayout> layouts;
  std::vector<RawMcpServer> mcp_servers;
};

// ---------------------------------------------------------- validated records

struct PluginTopLevelMenuContribution {
  std::string id;
  std::string label;
  bool top_level = true;
  std::optional<std::int32_t> order;
  std::optional<RelativePath> icon;
  friend bool operator==(const PluginTopLevelMenuContribution&,
                         const PluginTopLevelMenuContribution&) = default;
};

struct PluginMenuItemContribution {
  std::string id;
  // Any text: not matched against the plugin's menus.
  std::string target_menu_id;
  std::string label;
  PluginCommandId command;
  std::optional<std::int32_t> order;
  std::optional<RelativePath> icon;
  std::optional<std::string> when;
  friend bool operator==(const PluginMenuItemContribution&,
                         const PluginMenuItemContribution&) = default;
};

struct PluginLayoutContribution {
  // Also the layout's contribution id.
  PluginCommandId type;
  std::string label;
  // Not blank; kept as written.
  std::string component;
  std::optional<std::int32_t> order;
  std::optional<RelativePath> icon;
  std::optional<std::string> when;
  friend bool operator==(const PluginLayoutContribution&,
                         const PluginLayoutContribution&) = default;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct PluginMcpServerContribution {
  PluginCommandId id;
  std::string display_name;
  // As written in the manifest, backslashes included.
  std::string command;
  std::vector<std::string> args;
  // In ascending byte order of the key.
  EnvPairs env;
  std::optional<std::string> cwd;
  std::string transport;
  bool auto_start = false;
  bool allow_absolute_command = false;
  friend bool operator==(const PluginMcpServerContribution&,
                         const PluginMcpServerContribution&) = default;
};

struct PluginContributionSet {
  std::vector<PluginTopLevelMenuContribution> menus;
  std::vector<PluginMenuItemContribution> menu_items;
  std::vector<PluginLayoutContribution> layouts;
  std::vector<PluginMcpServerContribution> mcp_servers;
  friend bool operator==(const PluginContributionSet&, const PluginContributionSet&) = default;
};

// Menus, menu items, layouts and MCP servers in that order, each in
// manifest order; the first broken rule is the result, as an `Invalid`
// manifest error.
Result<PluginContributionSet, PluginManifestError> validate_contributes(RawContributes raw);

KAVO_JSON_CODEC(RawMenu);
KAVO_JSON_CODEC(RawMenuItem);
KAVO_JSON_CODEC(RawLayout);
KAVO_JSON_CODEC(RawMcpServer);
KAVO_JSON_CODEC(RawContributes);

KAVO_JSON_CODEC(PluginTopLevelMenuContribution);
KAVO_JSON_CODEC(PluginMenuItemContribution);
KAVO_JSON_CODEC(PluginLayoutContribution);
KAVO_JSON_CODEC(PluginMcpServerContribution);
KAVO_JSON_CODEC(PluginContributionSet);

}  // namespace kavo::domain
