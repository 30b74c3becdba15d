#include "desktop/mcp_bridge.hpp"

#include <cstdio>

namespace kavo::desktop {

int run_mcp_bridge(std::span<const std::string>) {
  std::fputs("kavo mcp-server: not available yet\n", stderr);
  return 1;
}

}  // namespace kavo::desktop
