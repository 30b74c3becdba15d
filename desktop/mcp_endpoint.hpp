// What an agent's MCP configuration names: the executable to start and the
// socket its bridge connects to, one rule each for the MCP server, the
// agent launch and the bridge alike.
#pragma once

#include <optional>
#include <string>

#include "infrastructure/orchestrator/mcp/endpoint.hpp"

namespace kavo::desktop {

// The socket path of a project's MCP server: the one rule the server
// listens by, so launch, bridge and server cannot disagree.
using infrastructure::mcp_endpoint;

// $APPIMAGE when it is set and valid UTF-8 (the AppImage file, not the
// mounted copy that runs); else the running executable's path, malformed
// UTF-8 replaced; none when the system cannot tell.
std::optional<std::string> kavo_exe_path();

}  // namespace kavo::desktop
