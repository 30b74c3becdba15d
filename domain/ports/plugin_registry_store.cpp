#include "domain/ports/plugin_registry_store.hpp"

#include "base/error_enum_format.hpp"
#include "domain/plugin/registry.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PluginRegistryError)

Result<bool, PluginRegistryError> PluginRegistryStore::update_registry(
    const std::function<bool(PluginRegistry&)>& change) {
  PluginRegistry registry = KAVO_TRY(load_registry());
  if (!change(registry)) return false;
  KAVO_TRY(save_registry(registry));
  return true;
}

}  // namespace kavo::domain
