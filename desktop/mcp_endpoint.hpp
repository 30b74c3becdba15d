// What an agent's MCP configuration starts: this executable, found once
// for the MCP server, the agent launch and the bridge alike.
#pragma once

#include <optional>
#include <string>

namespace kavo::desktop {

// $APPIMAGE when it is set and valid UTF-8 (the AppImage file, not the
// mounted copy that runs); else the running executable's path, malformed
// UTF-8 replaced; none when the system cannot tell.
std::optional<std::string> kavo_exe_path();

}  // namespace kavo::desktop
