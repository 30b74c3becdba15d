// One poll of the turn watcher (count_turn_ends over a folder of 10
// Claude transcripts of 5 MB each) beside reading the same files whole
// through the same file system. A watcher polls every 300 ms, so a poll
// must cost about what reading the folder costs: goal at most 1.5x.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/inspector/claude.hpp"

namespace {

using namespace kavo;

constexpr int kTranscripts = 10;
constexpr std::size_t kTranscriptBytes = 5u << 20;

// Transcript-shaped lines: user and assistant turns with usage, a marker
// line after every turn.
std::string transcript() {
  std::string out;
  out.reserve(kTranscriptBytes + 4096);
  for (int i = 0; out.size() < kTranscriptBytes; ++i) {
    out += fmt::format(
        R"({{"type":"user","message":{{"role":"user","content":"step {} of the refactoring, please keep the tests green"}},"uuid":"{}"}})"
        "\n",
        i, i);
    out += fmt::format(
        R"({{"type":"assistant","message":{{"role":"assistant","content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":{},"output_tokens":{}}}}}}})"
        "\n",
        std::string(600, 'x'), 1000 + i, 200 + i);
    out += fmt::format(R"({{"type":"system","subtype":"turn_duration","durationMs":{}}})"
                       "\n",
                       1000 + i);
  }
  return out;
}

struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-turns-XXXXXX").string();
    path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    const std::string text = transcript();
    for (int i = 0; i < kTranscripts; ++i)
      std::ofstream(fmt::format("{}/session-{}.jsonl", path, i), std::ios::binary) << text;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_TurnWatchPoll(benchmark::State& state) {
  infrastructure::LocalFileSystem fs;
  const std::string& path = folder().path;
  for (auto _ : state) benchmark::DoNotOptimize(infrastructure::count_turn_ends(fs, path));
  state.SetBytesProcessed(state.iterations() * kTranscripts * kTranscriptBytes);
}
BENCHMARK(BM_TurnWatchPoll)->Unit(benchmark::kMillisecond);

// The baseline: list the folder and read every transcript whole.
void BM_TurnWatchReadFolder(benchmark::State& state) {
  infrastructure::LocalFileSystem fs;
  const std::string& path = folder().path;
  for (auto _ : state) {
    std::size_t bytes = 0;
    const auto entries = fs.list(path);
    for (const auto& entry : *entries)
      bytes += fs.read(fmt::format("{}/{}", path, entry.name))->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * kTranscripts * kTranscriptBytes);
}
BENCHMARK(BM_TurnWatchReadFolder)->Unit(benchmark::kMillisecond);

}  // namespace
