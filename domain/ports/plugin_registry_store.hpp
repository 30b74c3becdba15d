// The plugin registry and its error.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the plugin registry store.
struct PluginRegistryError {
  struct Io {
    static constexpr std::string_view kText = "plugin registry I/O error: {}";
    std::string text;
  };
  struct Serialization {
    static constexpr std::string_view kText = "plugin registry serialization error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginRegistryError, Io, Serialization);
};

class PluginRegistryStore {
 public:
  virtual ~PluginRegistryStore() = default;
  // A registry never saved reads as the empty registry of version 1.
  virtual Result<PluginRegistry, PluginRegistryError> load_registry() = 0;
  virtual Result<void, PluginRegistryError> save_registry(const PluginRegistry& registry) = 0;
  // Loads the registry, lets `change` edit it, and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the document out from the load to the save, so that
  // two plugin commands at once do not lose one another's change.
  virtual Result<bool, PluginRegistryError> update_registry(
      const std::function<bool(PluginRegistry&)>& change);
};

}  // namespace kavo::domain
