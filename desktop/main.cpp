// The `kavo` executable. It runs the agents' stdio MCP bridge
// ("mcp-server") itself, before anything else is loaded; every other mode
// is in the application module beside it (see app_module.hpp).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/allocator.hpp"
#include "base/lossy_utf8.hpp"
#include "desktop/app_module.hpp"
#include "desktop/mcp_bridge.hpp"

namespace {

constexpr const char* kUsage =
    "usage: kavo [--automation]\n"
    "       kavo --serve [--listen IP:PORT] [--app-data-dir PATH] [--web-root PATH] ...\n"
    "       kavo mcp-server --endpoint SOCKET [--project ID] [--requester AGENT]\n"
    "\n"
    "With no argument kavo opens its window; --automation lets a WebDriver session\n"
    "(WebKitWebDriver) drive it. Without a display (neither DISPLAY nor\n"
    "WAYLAND_DISPLAY set), start it under `xvfb-run -a kavo`.\n"
    "--serve runs the remote-access server without a window (`kavo --serve -h`\n"
    "lists its options). mcp-server is the bridge the agents' programs start to\n"
    "reach Kavo's MCP server.\n";

}  // namespace

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  // The DMABUF renderer fails on many virtual and older GPUs. Set for every
  // mode, before any thread can read the environment; a user's own setting,
  // even an empty one, stands.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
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
