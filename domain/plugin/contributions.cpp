#include "domain/plugin/contributions.hpp"

#include <array>
#include <unordered_set>

#include "domain/validation.hpp"
#include "json/codec.hpp"
#include "json/string_pairs_codec.hpp"

namespace kavo::domain {

PluginManifestError error_from(std::type_identity<PluginManifestError>, const PluginError& e) {
  return PluginManifestError::Invalid{e.message()};
}

namespace {

using Checked = Result<void, PluginManifestError>;

std::unexpected<PluginManifestError> refuse(std::string_view message) {
  return std::unexpected<PluginManifestError>(PluginManifestError::Invalid{std::string(message)});
}

// Menu ids, menu-item ids, layout types and MCP server ids share one set.
class ContributionIds {
 public:
  Checked claim(const std::string& id) {
    if (!ids_.insert(id).second)
      return std::unexpected(error_from(std::type_identity<PluginManifestError>{},
                                        PluginError::DuplicateContribution{id}));
    return {};
  }

 private:
  std::unordered_set<std::string> ids_;
};

PluginResult<std::optional<RelativePath>> icon_of(std::optional<std::string> icon) {
  if (!icon) return std::nullopt;
  return KAVO_TRY(RelativePath::create(std::move(*icon)));
}

bool is_absolute_command(std::string_view command) {
  return command.starts_with('/') || command.starts_with('\\') ||
         (command.size() >= 2 && command[1] == ':');
}

// A placeholder stands only as the leading component: what follows it must
// stay inside the folder it names, so "${pluginRoot}/../x" is refused.
PluginResult<void> check_cwd(const std::string& cwd) {
  static constexpr std::array<std::string_view, 2> kPlaceholders = {"${pluginRoot}",
                                                                    "${appDataDir}"};
  for (const std::string_view placeholder : kPlaceholders) {
    if (cwd == placeholder) return {};
    if (cwd.size() > placeholder.size() && cwd.starts_with(placeholder) &&
        (cwd[placeholder.size()] == '/' || cwd[placeholder.size()] == '\\')) {
      if (is_safe_relative_path(std::string_view(cwd).substr(placeholder.size() + 1))) return {};
      return std::unexpected(PluginError::InvalidPath{"path", cwd});
    }
  }
  KAVO_TRY(RelativePath::create(cwd));
  return {};
}

Result<PluginTopLevelMenuContribution, PluginManifestError> check_menu(RawMenu raw,
                                                                       ContributionIds& ids) {
  KAVO_TRY(ids.claim(raw.id));
  if (!raw.top_level) return refuse("menus[].topLevel must be true");
  std::optional<RelativePath> icon = KAVO_TRY(icon_of(std::move(raw.icon)));
  return PluginTopLevelMenuContribution{std::move(raw.id), std::move(raw.label), true, raw.order,
                                        std::move(icon)};
}

Result<PluginMenuItemContribution, PluginManifestError> check_menu_item(RawMenuItem raw,
                                                                        ContributionIds& ids) {
  KAVO_TRY(ids.claim(raw.id));
  PluginCommandId command = KAVO_TRY(PluginCommandId::create(std::move(raw.command)));
  std::optional<RelativePath> icon = KAVO_TRY(icon_of(std::move(raw.icon)));
  return PluginMenuItemContribution{std::move(raw.id),
                                    std::move(raw.target_menu_id),
                                    std::move(raw.label),
                                    std::move(command),
                                    raw.order,
                                    std::move(icon),
                                    std::move(raw.when)};
}

Result<PluginLayoutContribution, PluginManifestError> check_layout(RawLayout raw,
                                                                   ContributionIds& ids) {
  KAVO_TRY(ids.claim(raw.type));
  if (validation::trim_white_space(raw.component).empty())
    return refuse("layouts[].component is required");
  PluginCommandId type = KAVO_TRY(PluginCommandId::create(std::move(raw.type)));
  std::optional<RelativePath> icon = KAVO_TRY(icon_of(std::move(raw.icon)));
  return PluginLayoutContribution{std::move(type), std::move(raw.label), std::move(raw.component),
                                  raw.order,       std::move(icon),      std::move(raw.when)};
}

Result<PluginMcpServerContribution, PluginManifestError> check_mcp_server(RawMcpServer raw,
                                                                          ContributionIds& ids) {
  KAVO_TRY(ids.claim(raw.id));
  if (raw.transport != "stdio") return refuse("mcpServers[].transport must be stdio");
  if (is_absolute_command(raw.command)) {
    if (!raw.allow_absolute_command)
      return refuse("absolute MCP command requires allowAbsoluteCommand=true");
  } else {
    KAVO_TRY(RelativePath::create(raw.command));
  }
  if (raw.cwd) KAVO_TRY(check_cwd(*raw.cwd));
  PluginCommandId id = KAVO_TRY(PluginCommandId::create(std::move(raw.id)));
  EnvPairs env(std::make_move_iterator(raw.env.begin()), std::make_move_iterator(raw.env.end()));
  return PluginMcpServerContribution{std::move(id),
                                     std::move(raw.display_name),
                                     std::move(raw.command),
                                     std::move(raw.args),
                                     std::move(env),
                                     std::move(raw.cwd),
                                     std::move(raw.transport),
                                     raw.auto_start,
                                     raw.allow_absolute_command};
}

}  // namespace

Result<PluginContributionSet, PluginManifestError> validate_contributes(RawContributes raw) {
  ContributionIds ids;
  PluginContributionSet out;
  for (RawMenu& m : raw.menus) out.menus.push_back(KAVO_TRY(check_menu(std::move(m), ids)));
  for (RawMenuItem& m : raw.menu_items)
    out.menu_items.push_back(KAVO_TRY(check_menu_item(std::move(m), ids)));
  for (RawLayout& l : raw.layouts) out.layouts.push_back(KAVO_TRY(check_layout(std::move(l), ids)));
  for (RawMcpServer& s : raw.mcp_servers)
    out.mcp_servers.push_back(KAVO_TRY(check_mcp_server(std::move(s), ids)));
  return out;
}

// ------------------------------------------------------------------ JSON

namespace {

using EnvPairsCodec = json::StringPairsCodec;

}  // namespace

constexpr auto json_schema(json::Tag<RawMenu>) {
  using R = RawMenu;
  return json::record<R>("RawMenu", json::required("id", &R::id),
                         json::required("label", &R::label),
                         json::required("topLevel", &R::top_level),
                         json::optional("order", &R::order, json::omit_absent),
                         json::optional("icon", &R::icon, json::omit_absent));
}
KAVO_JSON_DEFINE(RawMenu)

constexpr auto json_schema(json::Tag<RawMenuItem>) {
  using R = RawMenuItem;
  return json::record<R>("RawMenuItem", json::required("id", &R::id),
                         json::required("targetMenuId", &R::target_menu_id),
                         json::required("label", &R::label), json::required("command", &R::command),
                         json::optional("order", &R::order, json::omit_absent),
                         json::optional("icon", &R::icon, json::omit_absent),
                         json::optional("when", &R::when, json::omit_absent));
}
KAVO_JSON_DEFINE(RawMenuItem)

constexpr auto json_schema(json::Tag<RawLayout>) {
  using R = RawLayout;
  return json::record<R>("RawLayout", json::required("type", &R::type),
                         json::required("label", &R::label),
                         json::required("component", &R::component),
                         json::optional("order", &R::order, json::omit_absent),
                         json::optional("icon", &R::icon, json::omit_absent),
                         json::optional("when", &R::when, json::omit_absent));
}
KAVO_JSON_DEFINE(RawLayout)

constexpr auto json_schema(json::Tag<RawMcpServer>) {
  using R = RawMcpServer;
  return json::record<R>(
      "RawMcpServer", json::required("id", &R::id), json::required("displayName", &R::display_name),
      json::required("command", &R::command), json::defaulted("args", &R::args),
      json::defaulted("env", &R::env), json::optional("cwd", &R::cwd, json::omit_absent),
      json::required("transport", &R::transport), json::defaulted("autoStart", &R::auto_start),
      json::defaulted("allowAbsoluteCommand", &R::allow_absolute_command));
}
KAVO_JSON_DEFINE(RawMcpServer)

constexpr auto json_schema(json::Tag<RawContributes>) {
  using R = RawContributes;
  return json::record<R>("RawContributes", json::defaulted("menus", &R::menus),
                         json::defaulted("menuItems", &R::menu_items),
                         json::defaulted("layouts", &R::layouts),
                         json::defaulted("mcpServers", &R::mcp_servers));
}
KAVO_JSON_DEFINE(RawContributes)

constexpr auto json_schema(json::Tag<PluginTopLevelMenuContribution>) {
  using R = PluginTopLevelMenuContribution;
  return json::record<R>("PluginTopLevelMenuContribution", json::required("id", &R::id),
                         json::required("label", &R::label),
                         json::required("topLevel", &R::top_level),
                         json::optional("order", &R::order), json::optional("icon", &R::icon));
}
KAVO_JSON_DEFINE(PluginTopLevelMenuContribution)

constexpr auto json_schema(json::Tag<PluginMenuItemContribution>) {
  using R = PluginMenuItemContribution;
  return json::record<R>("PluginMenuItemContribution", json::required("id", &R::id),
                         json::required("targetMenuId", &R::target_menu_id),
                         json::required("label", &R::label), json::required("command", &R::command),
                         json::optional("order", &R::order), json::optional("icon", &R::icon),
                         json::optional("when", &R::when));
}
KAVO_JSON_DEFINE(PluginMenuItemContribution)

constexpr auto json_schema(json::Tag<PluginLayoutContribution>) {
  using R = PluginLayoutContribution;
  return json::record<R>("PluginLayoutContribution", json::required("type", &R::type),
                         json::required("label", &R::label),
                         json::required("component", &R::component),
                         json::optional("order", &R::order), json::optional("icon", &R::icon),
                         json::optional("when", &R::when));
}
KAVO_JSON_DEFINE(PluginLayoutContribution)

constexpr auto json_schema(json::Tag<PluginMcpServerContribution>) {
  using R = PluginMcpServerContribution;
  return json::record<R>("PluginMcpServerContribution", json::required("id", &R::id),
                         json::required("displayName", &R::display_name),
                         json::required("command", &R::command), json::required("args", &R::args),
                         json::required<EnvPairsCodec>("env", &R::env),
                         json::optional("cwd", &R::cwd), json::required("transport", &R::transport),
                         json::required("autoStart", &R::auto_start),
                         json::required("allowAbsoluteCommand", &R::allow_absolute_command));
}
KAVO_JSON_DEFINE(PluginMcpServerContribution)

constexpr auto json_schema(json::Tag<PluginContributionSet>) {
  using R = PluginContributionSet;
  return json::record<R>("PluginContributionSet", json::required("menus", &R::menus),
                         json::required("menuItems", &R::menu_items),
                         json::required("layouts", &R::layouts),
                         json::required("mcpServers", &R::mcp_servers));
}
KAVO_JSON_DEFINE(PluginContributionSet)

}  // namespace kavo::domain
