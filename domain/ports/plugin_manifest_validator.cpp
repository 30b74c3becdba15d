#include "domain/ports/plugin_manifest_validator.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PluginManifestError)

}  // namespace kavo::domain
