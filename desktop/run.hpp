// The modes of the application module and the windowed application.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "desktop/gtk/shell_module.hpp"

namespace kavo::desktop {

// The arguments after the program name, as given: "--serve" runs the
// remote-access server, anything else the windowed application ("kavo
// mcp-server" never gets here: the executable runs the bridge itself).
// Returns the exit status.
int dispatch(std::span<const std::string> args);

// The windowed application; reads only `--automation`. Returns when its
// last window has closed.
int run(std::span<const std::string> args);

// The windowed application over the window module at `module_path`, whose
// shell reaches the executable through `host` (the window benchmark wraps
// the executable's host to time the pages' calls).
struct WindowedRun {
  GtkShellOptions options;
  std::string module_path;
  std::shared_ptr<ShellHost> host;
};
int run_windowed(const WindowedRun& run);

}  // namespace kavo::desktop
