// FsLiveStateStore::upsert into a 1,000-entry document on disk, beside its
// two parts measured alone: the same bytes written with the same calls
// (atomic replacement, no JSON), and the document read and written in
// memory (JSON only). Upsert should cost about their sum.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "domain/work/live_state.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/store/live_state.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;

domain::LiveEntry entry(int n) {
  auto e = json::read<domain::LiveEntry>(fmt::format(
      R"({{"agentId":"00000000-0000-4000-8000-{:012x}","intent":"working on item {}","status":"idle","progress":"step {} of 9","updatedAtMs":{}}})",
      n, n, n % 9, 1'700'000'000'000 + n));
  return *e;
}

struct Project {
  std::string root;
  Project() {
    std::string tmpl = (std::filesystem::current_path() / "kavo-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    infrastructure::store::live_state::FsLiveStateStore store(root);
    domain::LiveState state;
    for (int i = 0; i < 1000; ++i) state.upsert(entry(i));
    std::filesystem::create_directories(root + "/.kavoi");
    (void)infrastructure::replace_file(store.path(), json::write(state));
  }
  ~Project() { std::filesystem::remove_all(root); }
};

void BM_LiveStateUpsert(benchmark::State& st) {
  Project p;
  infrastructure::store::live_state::FsLiveStateStore store(p.root);
  int n = 0;
  for (auto _ : st) benchmark::DoNotOptimize(store.upsert(entry(n++ % 1000)));
}
BENCHMARK(BM_LiveStateUpsert)->Unit(benchmark::kMicrosecond);

void BM_LiveStateSameBytesWritten(benchmark::State& st) {
  Project p;
  infrastructure::store::live_state::FsLiveStateStore store(p.root);
  const std::string bytes = json::write(*store.load());
  for (auto _ : st) benchmark::DoNotOptimize(infrastructure::replace_file(store.path(), bytes));
}
BENCHMARK(BM_LiveStateSameBytesWritten)->Unit(benchmark::kMicrosecond);

void BM_LiveStateInMemory(benchmark::State& st) {
  Project p;
  infrastructure::store::live_state::FsLiveStateStore store(p.root);
  const std::string bytes = json::write(*store.load());
  int n = 0;
  for (auto _ : st) {
    auto state = json::read<domain::LiveState>(bytes);
    state->upsert(entry(n++ % 1000));
    benchmark::DoNotOptimize(json::write(*state));
  }
}
BENCHMARK(BM_LiveStateInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
