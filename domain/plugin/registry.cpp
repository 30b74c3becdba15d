#include "domain/plugin/registry.hpp"

#include <algorithm>
#include <utility>

#include "json/codec.hpp"

namespace kavo::domain {

namespace {

template <class It>
It first_with(It begin, It end, const PluginId& id) {
  return std::find_if(begin, end, [&](const PluginRegistryEntry& e) { return e.id == id; });
}

}  // namespace

const PluginRegistryEntry* PluginRegistry::find(const PluginId& id) const {
  const auto it = first_with(plugins.begin(), plugins.end(), id);
  return it == plugins.end() ? nullptr : &*it;
}

std::optional<PluginRegistryEntry> PluginRegistry::remove(const PluginId& id) {
  const auto it = first_with(plugins.begin(), plugins.end(), id);
  if (it == plugins.end()) return std::nullopt;
  PluginRegistryEntry taken = std::move(*it);
  plugins.erase(it);
  return taken;
}

void PluginRegistry::upsert(PluginRegistryEntry entry) {
  const auto it = first_with(plugins.begin(), plugins.end(), entry.id);
  if (it == plugins.end())
    plugins.push_back(std::move(entry));
  else
    *it = std::move(entry);
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<PluginLifecycleState>) {
  using S = PluginLifecycleState;
  return json::names<S>({{S::Enabled, "enabled"},
                         {S::Disabled, "disabled"},
                         {S::PendingEnable, "pending-enable"},
                         {S::PendingDisable, "pending-disable"},
                         {S::PendingUninstall, "pending-uninstall"},
                         {S::Invalid, "invalid"}});
}
KAVO_JSON_DEFINE(PluginLifecycleState)

constexpr auto json_schema(json::Tag<PluginInstallArchive>) {
  using R = PluginInstallArchive;
  return json::record<R>("variant PluginInstallSource::Archive",
                         json::required("path_label", &R::path_label));
}
KAVO_JSON_DEFINE(PluginInstallArchive)

constexpr auto json_schema(json::Tag<PluginInstallDirectory>) {
  using R = PluginInstallDirectory;
  return json::record<R>("variant PluginInstallSource::Directory",
                         json::required("path_label", &R::path_label));
}
KAVO_JSON_DEFINE(PluginInstallDirectory)

constexpr auto json_schema(json::Tag<PluginInstallSource>) {
  return json::internally_tagged<PluginInstallSource>(
      "PluginInstallSource", "kind", json::alternative<PluginInstallArchive>("archive"),
      json::alternative<PluginInstallDirectory>("directory"));
}
KAVO_JSON_DEFINE(PluginInstallSource)

constexpr auto json_schema(json::Tag<PluginRegistryEntry>) {
  using R = PluginRegistryEntry;
  return json::record<R>(
      "PluginRegistryEntry", json::required("id", &R::id),
      json::required("lifecycleState", &R::lifecycle_state), json::required("source", &R::source),
      json::required("contentHash", &R::content_hash),
      json::defaulted("restartRequired", &R::restart_required), json::optional("error", &R::error));
}
KAVO_JSON_DEFINE(PluginRegistryEntry)

constexpr auto json_schema(json::Tag<PluginRegistry>) {
  using R = PluginRegistry;
  return json::record<R>("PluginRegistry", json::required("version", &R::version),
                         json::required("plugins", &R::plugins));
}
KAVO_JSON_DEFINE(PluginRegistry)

}  // namespace kavo::domain
