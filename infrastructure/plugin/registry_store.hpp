// The plugin registry, "<plugins root>/registry.json": two-space pretty
// JSON without a final line feed, replaced whole and atomically, so a load
// never meets a half-written document. Saves and updates hold the
// document's lock, so an update's read-change-write is never interleaved
// with another writer's.
#pragma once

#include <string>

#include "domain/plugin/registry.hpp"
#include "domain/ports/plugin_registry_store.hpp"
#include "infrastructure/fs/local_file_system.hpp"

namespace kavo::infrastructure::plugin {

class FsPluginRegistryStore final : public domain::PluginRegistryStore {
 public:
  explicit FsPluginRegistryStore(std::string root);

  // Without a document: version 1 and no plugins; nothing is created.
  Result<domain::PluginRegistry, domain::PluginRegistryError> load_registry() override;
  // Makes the root folder when it is missing.
  Result<void, domain::PluginRegistryError> save_registry(
      const domain::PluginRegistry& registry) override;
  Result<bool, domain::PluginRegistryError> update_registry(
      const std::function<bool(domain::PluginRegistry&)>& change) override;

  std::string path() const;

 private:
  Result<void, domain::PluginRegistryError> write(const domain::PluginRegistry& registry);

  std::string root_;
  LocalFileSystem fs_;
};

}  // namespace kavo::infrastructure::plugin
