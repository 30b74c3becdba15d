#include "domain/ports/model_servers.hpp"

#include <fmt/core.h>

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(EmbedderError)
KAVO_ERROR_MESSAGE(ModelServerError)
KAVO_ERROR_MESSAGE(PluginStoreError)
KAVO_ERROR_MESSAGE(PluginManifestError)
KAVO_ERROR_MESSAGE(PluginMcpError)

std::string plugin_bundle_url(std::string_view plugin, std::string_view second,
                              std::string_view third) {
  return fmt::format("kavo-plugin://{}/current/{}/{}", plugin, third, second);
}

}  // namespace kavo::domain
