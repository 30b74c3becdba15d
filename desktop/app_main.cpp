// The application module's entry, its one exported symbol: every mode of
// `kavo` but the agents' bridge.
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "base/lossy_utf8.hpp"
#include "base/open_file_limit.hpp"
#include "desktop/app_module.hpp"
#include "desktop/run.hpp"

extern "C" __attribute__((visibility("default"))) int kavo_app_main(int argc, char** argv) {
  // JavaScriptCore lets its heap grow in proportion to the machine's memory
  // before it collects: on a large machine a terminal's flood left the web
  // process some 190 MiB of garbage at its peak. Sized as for 512 MiB it
  // collects sooner (under 90 MiB) at no cost to the flood's pace. Below
  // 32 MiB it does not collect at all, which is most of the page's heap: from
  // 16 MiB a 256 MB flood grew kavo and its web process about 11 MiB less,
  // at some 5 % of its pace. The web processes inherit both. Set here, before
  // any thread can read the environment; a value the user set wins.
  setenv("JSC_forceRAMSize", "536870912", 0);
  setenv("JSC_largeHeapSize", "16777216", 0);
  // The window and the server alike: a project with a pattern deny, or
  // many agents, needs more than the desktop's usual soft limit.
  kavo::raise_open_file_limit();
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  // The mode word is compared as given; the rest becomes text with U+FFFD
  // for invalid bytes.
  for (int i = 1; i < argc; ++i)
    args.push_back(i == 1 ? std::string(argv[i]) : kavo::lossy_utf8(argv[i]));
  return kavo::desktop::dispatch(args);
}

// The type the executable calls it by.
static_assert(std::is_same_v<decltype(&kavo_app_main), kavo::desktop::AppEntry>);
