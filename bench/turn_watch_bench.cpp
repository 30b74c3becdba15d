// One poll of the turn watcher over transcript folders as an agent used
// for weeks leaves them. A poll reads only what the transcripts gained:
// over 10 transcripts of 100 MB with 1 KB appended since the poll before
// it must cost what a poll of an empty folder costs (within 1 ms), and a
// turn appended to a 300 MB transcript is counted by the next poll.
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
constexpr std::size_t kTranscriptBytes = std::size_t{100} << 20;
constexpr std::size_t kLargeTranscriptBytes = std::size_t{300} << 20;

// Transcript-shaped lines: user and assistant turns with usage, a marker
// line after every turn.
std::string transcript(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  for (int i = 0; out.size() < bytes; ++i) {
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

// One turn's lines, about 1 KB.
std::string one_turn() {
  std::string out = transcript(1);
  while (out.size() < 1024) out.insert(0, "{\"type\":\"progress\"}\n");
  return out;
}

struct Folder {
  std::string path;
  Folder(int transcripts, std::size_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-turns-XXXXXX").string();
    path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    const std::string text = transcript(bytes);
    for (int i = 0; i < transcripts; ++i)
      std::ofstream(file(i), std::ios::binary) << text;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(int i) const { return fmt::format("{}/session-{}.jsonl", path, i); }
  void append(int i, std::string_view text) const {
    std::ofstream(file(i), std::ios::binary | std::ios::app) << text;
  }
};

// A counter past its first polls, which read the folder's backlog.
infrastructure::TurnEndCounter caught_up(infrastructure::LocalFileSystem& fs,
                                         const std::string& path, std::size_t bytes) {
  infrastructure::TurnEndCounter counter(fs, path);
  for (std::size_t i = 0; i < bytes / infrastructure::kTurnPollMaxBytes + 2; ++i) counter.poll();
  return counter;
}

void BM_TurnWatchPollAppended(benchmark::State& state) {
  static const Folder folder(kTranscripts, kTranscriptBytes);
  infrastructure::LocalFileSystem fs;
  auto counter = caught_up(fs, folder.path, kTranscripts * kTranscriptBytes);
  const std::string turn = one_turn();
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    folder.append(next++ % kTranscripts, turn);
    state.ResumeTiming();
    benchmark::DoNotOptimize(counter.poll());
  }
}
BENCHMARK(BM_TurnWatchPollAppended)->Unit(benchmark::kMicrosecond);

// The same poll over an empty folder, the cost it must stay near.
void BM_TurnWatchPollEmpty(benchmark::State& state) {
  static const Folder folder(0, 0);
  infrastructure::LocalFileSystem fs;
  infrastructure::TurnEndCounter counter(fs, folder.path);
  for (auto _ : state) {
    state.PauseTiming();
    state.ResumeTiming();
    benchmark::DoNotOptimize(counter.poll());
  }
}
BENCHMARK(BM_TurnWatchPollEmpty)->Unit(benchmark::kMicrosecond);

// A turn appended to a 300 MB transcript, counted by the next poll.
void BM_TurnWatchPollLargeTranscript(benchmark::State& state) {
  static const Folder folder(1, kLargeTranscriptBytes);
  infrastructure::LocalFileSystem fs;
  auto counter = caught_up(fs, folder.path, kLargeTranscriptBytes);
  std::size_t last = counter.poll().total;
  const std::string turn = one_turn();
  for (auto _ : state) {
    state.PauseTiming();
    folder.append(0, turn);
    state.ResumeTiming();
    const auto now = counter.poll();
    if (now.total - now.backlog != last + 1) {
      state.SkipWithError("the new turn was not counted");
      break;
    }
    last = now.total;
  }
}
BENCHMARK(BM_TurnWatchPollLargeTranscript)->Unit(benchmark::kMicrosecond);

}  // namespace
