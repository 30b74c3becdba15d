// Extracting memory directives must stay linear in the size of an agent's
// reply, however many fences it holds: the cost per byte, against a plain
// split of the same bytes into lines, should not grow with the size.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "domain/memory/harvest.hpp"

namespace kavo::domain {
namespace {

// Prose with code fences of several kinds, "kavo-memory" blocks among them
// (most past the per-reply limit), until `bytes` are reached.
std::string reply_of(std::size_t bytes) {
  static constexpr std::string_view kSnippets[] = {
      "Here is what I changed and why it matters for the build.\n",
      "```cpp\nint main() { return 0; }\n```\n",
      "```kavo-memory\nslug: build-flags\ntitle: Build flags\ntype: project\n"
      "description: Flags the release build needs\n---\nUse -O2 and LTO.\n```\n",
      "  ```\n  indented fence with no info\n  ```\n",
      "```kavo-memory\nno separator here\n```\n",
  };
  std::string out;
  out.reserve(bytes + 256);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += kSnippets[i % std::size(kSnippets)];
  return out;
}

void BM_ParseMemoryDirectives(benchmark::State& state) {
  const std::string reply = reply_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    MemoryHarvestReport r = parse_memory_directives(reply);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

// The floor: the same bytes cut into lines, nothing else.
void BM_PlainLineSplit(benchmark::State& state) {
  const std::string reply = reply_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string_view rest = reply;
    std::size_t lines = 0;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      benchmark::DoNotOptimize(line);
      ++lines;
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

BENCHMARK(BM_ParseMemoryDirectives)->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20);
BENCHMARK(BM_PlainLineSplit)->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20);

}  // namespace
}  // namespace kavo::domain
