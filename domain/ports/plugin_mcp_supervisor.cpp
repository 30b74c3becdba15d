#include "domain/ports/plugin_mcp_supervisor.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PluginMcpError)

}  // namespace kavo::domain
