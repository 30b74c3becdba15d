#include "application/plugin/usecases.hpp"

#include <algorithm>
#include <utility>

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"

namespace kavo::application {

using domain::PluginLifecycleState;
using domain::PluginRegistry;
using domain::PluginRegistryEntry;

namespace {

AppResult<domain::PluginId> checked_id(std::string_view text) {
  auto id = domain::PluginId::create(std::string(text));
  if (!id) return std::unexpected(AppError::Invalid{id.error().message()});
  return std::move(*id);
}

AppResult<domain::StagedPluginPackage> stage(domain::PluginPackageStore& packages,
                                             PluginSourceKind kind, std::string_view path) {
  auto staged = kind == PluginSourceKind::Directory ? packages.install_from_directory(path)
                                                    : packages.install_from_archive(path);
  if (!staged) return std::unexpected(map_store(staged.error()));
  return std::move(*staged);
}

// Hands the active plugins' servers to the supervisor, whose answer does
// not concern the command that changed the registry; the broken plugins
// skipped, named.
AppResult<std::vector<std::string>> reconcile(const PluginPorts& ports,
                                              const PluginRegistry& registry) {
  ActiveMcpSpecs active = KAVO_TRY(active_mcp_specs(*ports.packages, *ports.validator, registry));
  (void)ports.supervisor->reconcile(std::move(active.specs));
  std::vector<std::string> warnings;
  for (const SkippedPlugin& s : active.skipped) warnings.push_back(s.warning());
  return warnings;
}

// The row of a plugin whose manifest cannot be read: "invalid", with the
// error, its id as name and nothing contributed. The registry keeps its
// entry as stored.
PluginAdmin broken_admin(const PluginRegistryEntry& entry, const AppError& error) {
  PluginRegistryEntry shown = entry;
  shown.lifecycle_state = PluginLifecycleState::Invalid;
  shown.error = error.message();
  domain::PluginManifest placeholder{
      .id = entry.id,
      .display_name = entry.id.text(),
      .version = domain::PluginVersion::create("0.0.0").value(),
      .main = domain::RelativePath::create("dist/index.js").value(),
  };
  return admin_from_descriptor(PluginDescriptor{std::move(shown), std::move(placeholder)});
}

}  // namespace

std::optional<PluginSourceKind> parse_plugin_source_kind(std::string_view text) {
  if (text == "directory") return PluginSourceKind::Directory;
  if (text == "archive") return PluginSourceKind::Archive;
  return std::nullopt;
}

AppResult<PluginReview> review_staged(domain::PluginPackageStore& packages,
                                      domain::PluginManifestValidator& validator,
                                      const domain::StagedPluginPackage& staged) {
  const domain::PluginPackageRef ref{staged.staging_dir, std::nullopt};
  auto text = packages.read_manifest(ref);
  if (!text) return std::unexpected(map_store(text.error()));
  auto manifest = validator.validate(*text);
  if (!manifest) return std::unexpected(map_manifest(manifest.error()));
  PluginContributionSummary summary = PluginContributionSummary::of(manifest->contributes);
  return PluginReview{staged.source, std::move(*manifest), staged.content_hash, summary};
}

AppResult<PluginInstallResult> install_from_staged(const PluginPorts& ports,
                                                   domain::StagedPluginPackage staged) {
  PluginReview review = KAVO_TRY(review_staged(*ports.packages, *ports.validator, staged));
  if (auto committed = ports.packages->commit_install(std::move(staged), review.manifest.id);
      !committed)
    return std::unexpected(map_store(committed.error()));

  auto hash = domain::ContentHash::create(review.content_hash.text());
  if (!hash) return std::unexpected(AppError::Invalid{hash.error().message()});
  PluginRegistryEntry entry{review.manifest.id, PluginLifecycleState::Enabled, review.source,
                            *hash, true, std::nullopt};
  PluginRegistry saved;
  auto updated = ports.registry->update_registry([&](PluginRegistry& registry) {
    registry.upsert(entry);
    saved = registry;
    return true;
  });
  if (!updated) return std::unexpected(map_registry(updated.error()));

  ports.events->publish(
      domain::DomainEvent::PluginInstalled{review.manifest.id, review.manifest.version});
  std::vector<std::string> warnings = KAVO_TRY(reconcile(ports, saved));
  PluginAdmin plugin = admin_from_descriptor(PluginDescriptor{entry, review.manifest});
  return PluginInstallResult{std::move(review), std::move(plugin), true, std::move(warnings)};
}

AppResult<PluginReview> ReviewPluginPackage::execute(PluginSourceKind kind,
                                                     std::string_view path) {
  const domain::StagedPluginPackage staged = KAVO_TRY(stage(*ports_.packages, kind, path));
  auto review = review_staged(*ports_.packages, *ports_.validator, staged);
  // The review is all the copy was for; a failure to remove it does not
  // change what was reviewed.
  (void)ports_.packages->discard_staged(staged);
  return review;
}

AppResult<PluginInstallResult> InstallPluginFromArchive::execute(PluginSourceKind kind,
                                                                 std::string_view path) {
  domain::StagedPluginPackage staged = KAVO_TRY(stage(*ports_.packages, kind, path));
  auto installed = install_from_staged(ports_, staged);
  // A committed copy was moved away; one the review or the commit refused
  // is still there.
  (void)ports_.packages->discard_staged(staged);
  return installed;
}

AppResult<std::vector<PluginAdmin>> ListPlugins::execute() {
  auto registry = ports_.registry->load_registry();
  if (!registry) return std::unexpected(map_registry(registry.error()));
  std::vector<PluginAdmin> out;
  for (const PluginRegistryEntry& entry : registry->plugins) {
    auto d = descriptor_for(*ports_.packages, *ports_.validator, entry);
    out.push_back(d ? admin_from_descriptor(std::move(*d)) : broken_admin(entry, d.error()));
  }
  std::stable_sort(out.begin(), out.end(), [](const PluginAdmin& a, const PluginAdmin& b) {
    return std::tie(a.display_name, a.id) < std::tie(b.display_name, b.id);
  });
  return out;
}

AppResult<PluginAdmin> SetPluginEnabled::execute(std::string_view plugin_id, bool enabled) {
  const domain::PluginId id = KAVO_TRY(checked_id(plugin_id));
  std::optional<PluginRegistryEntry> changed;
  PluginRegistry saved;
  auto updated = ports_.registry->update_registry([&](PluginRegistry& registry) {
    auto it = std::find_if(registry.plugins.begin(), registry.plugins.end(),
                           [&](const PluginRegistryEntry& e) { return e.id == id; });
    if (it == registry.plugins.end()) return false;
    it->lifecycle_state = enabled ? PluginLifecycleState::Enabled : PluginLifecycleState::Disabled;
    it->restart_required = true;
    changed = *it;
    saved = registry;
    return true;
  });
  if (!updated) return std::unexpected(map_registry(updated.error()));
  if (!changed) return std::unexpected(AppError::NotFound{"plugin"});

  if (enabled) {
    ports_.events->publish(domain::DomainEvent::PluginEnabled{id});
  } else {
    if (auto stopped = ports_.supervisor->stop_plugin(id); !stopped)
      return std::unexpected(map_mcp(stopped.error()));
    ports_.events->publish(domain::DomainEvent::PluginDisabled{id, true});
  }
  (void)KAVO_TRY(reconcile(ports_, saved));
  PluginDescriptor d = KAVO_TRY(descriptor_for(*ports_.packages, *ports_.validator, *changed));
  return admin_from_descriptor(std::move(d));
}

AppResult<PluginUninstallResult> UninstallPlugin::execute(std::string_view plugin_id) {
  const domain::PluginId id = KAVO_TRY(checked_id(plugin_id));
  if (auto stopped = ports_.supervisor->stop_plugin(id); !stopped)
    return std::unexpected(map_mcp(stopped.error()));
  bool removed = false;
  auto updated = ports_.registry->update_registry([&](PluginRegistry& registry) {
    removed = registry.remove(id).has_value();
    return removed;
  });
  if (!updated) return std::unexpected(map_registry(updated.error()));
  if (!removed) return std::unexpected(AppError::NotFound{"plugin"});

  auto outcome = ports_.packages->remove_package(id);
  if (!outcome) return std::unexpected(map_store(outcome.error()));
  ports_.events->publish(domain::DomainEvent::PluginUninstalled{id, true});
  const RemovalOutcome removal = !*outcome  ? RemovalOutcome::NotFound
                                 : **outcome ? RemovalOutcome::Tombstoned
                                             : RemovalOutcome::Removed;
  return PluginUninstallResult{id.text(), removal, true};
}

AppResult<PluginRuntimeCatalog> ListPluginRuntimeContributions::execute() {
  auto registry = ports_.registry->load_registry();
  if (!registry) return std::unexpected(map_registry(registry.error()));
  PluginRuntimeCatalog out;
  for (const PluginRegistryEntry& entry : registry->plugins) {
    if (!is_active(entry.lifecycle_state)) continue;
    auto d = descriptor_for(*ports_.packages, *ports_.validator, entry);
    if (!d) continue;
    const domain::PluginManifest& m = d->manifest;
    const std::string& hash = entry.content_hash.text();
    PluginRuntimePlugin plugin{
        m.id.text(),
        m.display_name,
        m.publisher,
        m.version.text(),
        plugin_asset_url(m.id.text(), m.version.text(), hash, m.main.text()),
        m.icon ? std::optional(plugin_asset_url(m.id.text(), m.version.text(), hash, m.icon->text()))
               : std::nullopt,
        hash,
        m.contributes};
    out.plugins.push_back(std::move(plugin));
  }
  return out;
}

}  // namespace kavo::application
