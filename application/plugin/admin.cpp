#include "application/plugin/admin.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

namespace kavo::application {

using domain::PluginLifecycleState;

PluginContributionSummary PluginContributionSummary::of(const domain::PluginContributionSet& set) {
  return {set.menus.size(), set.menu_items.size(), set.layouts.size(), set.mcp_servers.size()};
}

bool is_active(PluginLifecycleState state) {
  return state == PluginLifecycleState::Enabled || state == PluginLifecycleState::PendingEnable;
}

std::string_view source_kind(const domain::PluginInstallSource& source) {
  return std::holds_alternative<domain::PluginInstallArchive>(source) ? "archive" : "directory";
}

const std::string& source_label(const domain::PluginInstallSource& source) {
  return std::visit([](const auto& s) -> const std::string& { return s.path_label; }, source);
}

PluginAdmin admin_from_descriptor(PluginDescriptor d) {
  domain::PluginManifest& m = d.manifest;
  const PluginLifecycleState state = d.entry.lifecycle_state;
  PluginAdmin out;
  if (m.icon)
    out.icon_url =
        plugin_asset_url(m.id.text(), m.version.text(), d.entry.content_hash.text(), m.icon->text());
  out.id = m.id.text();
  out.display_name = std::move(m.display_name);
  out.publisher = std::move(m.publisher);
  out.version = m.version.text();
  out.description = std::move(m.description);
  out.source_kind = std::string(source_kind(d.entry.source));
  out.source_label = source_label(d.entry.source);
  out.lifecycle_state = state;
  out.enabled = is_active(state);
  if (state == PluginLifecycleState::PendingEnable) out.pending_enable_state = true;
  if (state == PluginLifecycleState::PendingDisable) out.pending_enable_state = false;
  out.pending_uninstall = state == PluginLifecycleState::PendingUninstall;
  out.restart_required = d.entry.restart_required;
  out.contribution_summary = PluginContributionSummary::of(m.contributes);
  out.error = std::move(d.entry.error);
  return out;
}

AppError map_store(const domain::PluginStoreError& e) {
  using E = domain::PluginStoreError;
  return std::visit(
      [](const auto& v) -> AppError {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, E::NotFound>)
          return AppError::NotFound{"plugin package"};
        else if constexpr (std::is_same_v<V, E::Io>)
          return AppError::FileSystem{v.text};
        else
          return AppError::Invalid{v.text};
      },
      e.value);
}

AppError map_mcp(const domain::PluginMcpError& e) { return AppError::Process{e.message()}; }

AppError map_registry(const domain::PluginRegistryError& e) {
  return std::visit([](const auto& v) -> AppError { return AppError::Store{v.text}; }, e.value);
}

AppError map_manifest(const domain::PluginManifestError& e) {
  return std::visit([](const auto& v) -> AppError { return AppError::Invalid{v.text}; }, e.value);
}

std::string plugin_asset_url(std::string_view plugin_id, std::string_view version,
                             std::string_view content_hash, std::string_view path) {
  return fmt::format("kavo-plugin://{}/{}/{}/{}", plugin_id, version, content_hash, path);
}

domain::PluginPackageRef plugin_package_ref(const domain::PluginId& id) {
  return domain::PluginPackageRef{id.text(), id};
}

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string substitute_vars(std::string_view text, std::string_view plugin_root,
                            const std::optional<std::string>& app_data_dir) {
  std::string out(text);
  replace_all(out, "${pluginRoot}", plugin_root);
  if (app_data_dir) replace_all(out, "${appDataDir}", *app_data_dir);
  return out;
}

bool looks_absolute(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '/' || text.front() == '\\') return true;
  return text.size() >= 2 && text[1] == ':';
}

AppResult<PluginDescriptor> descriptor_for(domain::PluginPackageStore& packages,
                                           domain::PluginManifestValidator& validator,
                                           const domain::PluginRegistryEntry& entry) {
  auto text = packages.read_manifest(plugin_package_ref(entry.id));
  if (!text) return std::unexpected(map_store(text.error()));
  auto manifest = validator.validate(*text);
  if (!manifest) return std::unexpected(map_manifest(manifest.error()));
  return PluginDescriptor{entry, std::move(*manifest)};
}

std::string SkippedPlugin::warning() const {
  return fmt::format("plugin {} skipped: {}", id.text(), error.message());
}

AppResult<ActiveMcpSpecs> active_mcp_specs(domain::PluginPackageStore& packages,
                                           domain::PluginManifestValidator& validator,
                                           const domain::PluginRegistry& registry) {
  auto installed = packages.list_installed();
  if (!installed) return std::unexpected(map_store(installed.error()));
  std::map<std::string, std::string, std::less<>> folders;
  for (const domain::PluginPackageRef& ref : *installed)
    if (ref.id) folders.emplace(ref.id->text(), ref.location);
  const std::optional<std::string> app_data = packages.app_data_dir_label();

  ActiveMcpSpecs out;
  for (const domain::PluginRegistryEntry& entry : registry.plugins) {
    if (!is_active(entry.lifecycle_state)) continue;
    auto described = descriptor_for(packages, validator, entry);
    if (!described) {
      out.skipped.push_back({entry.id, std::move(described.error())});
      continue;
    }
    const PluginDescriptor& d = *described;
    const std::string& id = d.manifest.id.text();
    const auto found = folders.find(id);
    const std::string folder = found != folders.end() ? found->second : id;
    const auto sub = [&](std::string_view text) { return substitute_vars(text, folder, app_data); };
    for (const domain::PluginMcpServerContribution& server : d.manifest.contributes.mcp_servers) {
      if (!server.auto_start) continue;
      std::string command = sub(server.command);
      if (!server.allow_absolute_command && !looks_absolute(command)) {
        std::string_view base = folder;
        while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
        command = fmt::format("{}/{}", base, command);
      }
      domain::PluginMcpServerSpec spec;
      spec.key = fmt::format("plugin:{}:{}", id, server.id.text());
      spec.plugin_id = d.manifest.id;
      spec.server_id = server.id.text();
      spec.display_name = server.display_name;
      spec.command = std::move(command);
      for (const std::string& arg : server.args) spec.args.push_back(sub(arg));
      for (const auto& [name, value] : server.env) spec.env.emplace_back(name, sub(value));
      spec.cwd = sub(server.cwd.value_or("${pluginRoot}"));
      spec.transport = server.transport;
      out.specs.push_back(std::move(spec));
    }
  }
  return out;
}

AppResult<std::vector<std::string>> ReconcilePluginMcpServers::execute() {
  auto registry = ports_.registry->load_registry();
  if (!registry) return std::unexpected(map_registry(registry.error()));
  ActiveMcpSpecs active =
      KAVO_TRY(active_mcp_specs(*ports_.packages, *ports_.validator, *registry));
  if (auto done = ports_.supervisor->reconcile(std::move(active.specs)); !done)
    return std::unexpected(map_mcp(done.error()));
  std::vector<std::string> warnings;
  for (const SkippedPlugin& s : active.skipped) warnings.push_back(s.warning());
  return warnings;
}

}  // namespace kavo::application
