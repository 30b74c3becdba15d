// The `kavo` executable. An agent CLI starts it as "kavo mcp-server ..."
// to reach the MCP server of an open project; that mode needs no window
// and no backend, so it is dispatched before anything else is set up.
#include <cstdio>
#include <string>
#include <vector>

#include "base/allocator.hpp"
#include "base/lossy_utf8.hpp"
#include "desktop/mcp_bridge.hpp"

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  if (argc >= 2 && std::string_view(argv[1]) == "mcp-server") {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) args.push_back(kavo::lossy_utf8(argv[i]));
    return kavo::desktop::run_mcp_bridge(args);
  }
  std::fputs("usage: kavo mcp-server --endpoint <path> [--project <id>] [--requester <id>]\n",
             stderr);
  return 2;
}
