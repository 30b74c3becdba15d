// The `kavo` executable. It runs the agents' stdio MCP bridge
// ("mcp-server") itself, before anything else is loaded; every other mode
// is in the application module beside it (see app_module.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/allocator.hpp"
#include "base/lossy_utf8.hpp"
#include "desktop/app_module.hpp"
#include "desktop/mcp_bridge.hpp"

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  if (argc > 1 && std::string_view(argv[1]) == "mcp-server") {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) args.push_back(kavo::lossy_utf8(argv[i]));
    return kavo::desktop::run_mcp_bridge(args);
  }
  const auto entry = kavo::desktop::load_app_module(kavo::desktop::app_module_path());
  if (!entry) {
    std::fprintf(stderr, "kavo: %s\n", entry.error().c_str());
    return 1;
  }
  return (*entry)(argc, argv);
}
