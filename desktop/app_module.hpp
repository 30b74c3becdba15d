// The `kavo` executable holds only `main` and the agents' stdio bridge:
// every structured turn starts `kavo mcp-server`, and the loader must not
// map and relocate the application's libraries (curl, libgit2, OpenSSL,
// ICU, ...) for it. Every other mode lives in libkavo_app.so beside the
// executable, loaded by its full path and entered through one C-linkage
// function; the module hides everything else, so the two copies of the
// base code never bind to each other.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavo::desktop {

// The module's entry: the process's own arguments; returns the exit status.
using AppEntry = int (*)(int argc, char** argv);
inline constexpr const char* kAppEntrySymbol = "kavo_app_main";
inline constexpr std::string_view kAppModuleFile = "libkavo_app.so";

// `file` in the running executable's own folder (a link to the executable
// does not count); the bare name when the system cannot tell, which the
// loaders refuse.
std::string beside_executable(std::string_view file);

// The application module beside the running executable.
std::string app_module_path();

// Loads the module at `path` (RTLD_NOW | RTLD_LOCAL, never unloaded) and
// resolves its entry; the error says which step failed and why.
Result<AppEntry, std::string> load_app_module(const std::string& path);

}  // namespace kavo::desktop
