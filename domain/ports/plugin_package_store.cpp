#include "domain/ports/plugin_package_store.hpp"

#include <fmt/core.h>

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PluginStoreError)

std::string plugin_bundle_url(std::string_view plugin, std::string_view second,
                              std::string_view third) {
  return fmt::format("kavo-plugin://{}/current/{}/{}", plugin, third, second);
}

}  // namespace kavo::domain
