// The plugin registry held in memory, for the plugin use-case tests.
#pragma once

#include <optional>

#include "domain/plugin/registry.hpp"
#include "domain/ports/plugin_registry_store.hpp"

namespace kavo::application::testing {

class FakePluginRegistryStore final : public domain::PluginRegistryStore {
 public:
  Result<domain::PluginRegistry, domain::PluginRegistryError> load_registry() override {
    if (load_fails) return std::unexpected(*load_fails);
    return registry;
  }
  Result<void, domain::PluginRegistryError> save_registry(
      const domain::PluginRegistry& r) override {
    if (save_fails) return std::unexpected(*save_fails);
    ++saves;
    registry = r;
    return {};
  }
  domain::PluginRegistry registry;
  std::optional<domain::PluginRegistryError> load_fails;
  std::optional<domain::PluginRegistryError> save_fails;
  int saves = 0;
};

}  // namespace kavo::application::testing
