// The modes of the application module and the windowed application.
#pragma once

#include <span>
#include <string>

namespace kavo::desktop {

// The arguments after the program name, as given: "--serve" runs the
// remote-access server, anything else the windowed application ("kavo
// mcp-server" never gets here: the executable runs the bridge itself).
// Returns the exit status.
int dispatch(std::span<const std::string> args);

// The windowed application; reads only `--automation`. Returns when its
// last window has closed.
int run(std::span<const std::string> args);

}  // namespace kavo::desktop
