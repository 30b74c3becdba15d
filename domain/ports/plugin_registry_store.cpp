#include "domain/ports/plugin_registry_store.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PluginRegistryError)

}  // namespace kavo::domain
