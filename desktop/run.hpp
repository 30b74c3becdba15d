// The modes of the `kavo` executable and the windowed application.
#pragma once

#include <span>
#include <string>

namespace kavo::desktop {

// The arguments after the program name, as given. "mcp-server" runs the
// agents' stdio bridge, "--serve" the remote-access server, anything else
// the windowed application. Returns the exit status.
int dispatch(std::span<const std::string> args);

// The windowed application; reads only `--automation`. Returns when its
// last window has closed.
int run(std::span<const std::string> args);

}  // namespace kavo::desktop
