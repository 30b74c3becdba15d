// The `mcp-server` mode: an agent CLI starts `kavo mcp-server` as its child
// and speaks MCP on the child's standard streams; the bridge connects to
// the project's MCP socket, sends one handshake line and copies lines
// unchanged both ways until one side ends.
#pragma once

#include <span>
#include <string>

namespace kavo::desktop {

// Runs the mode over the arguments after "mcp-server"; the process's exit
// status (0 or 1). On failure prints exactly one line to standard error.
int run_mcp_bridge(std::span<const std::string> args);

}  // namespace kavo::desktop
