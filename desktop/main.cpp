// The `kavo` executable: the windowed application, or, by its first
// argument, the agents' stdio MCP bridge ("mcp-server") or the
// remote-access server ("--serve").
#include <cstdlib>
#include <string>
#include <vector>

#include "base/allocator.hpp"
#include "base/lossy_utf8.hpp"
#include "desktop/run.hpp"

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  // The DMABUF renderer fails on many virtual and older GPUs; a user's own
  // setting, even an empty one, stands.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  // The mode word is compared as given; the rest becomes text with U+FFFD
  // for invalid bytes.
  for (int i = 1; i < argc; ++i)
    args.push_back(i == 1 ? std::string(argv[i]) : kavo::lossy_utf8(argv[i]));
  return kavo::desktop::dispatch(args);
}
