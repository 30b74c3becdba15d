// One poll of the turn watcher over transcript folders as an agent used
// for weeks leaves them. A poll reads only what the transcripts gained:
// over 10 transcripts of 100 MB with 1 KB appended since the poll before
// it must cost what a poll of an empty folder costs (within 1 ms), a turn
// appended to a 300 MB transcript is counted by the next poll, and a poll
// of an idle folder of 10,000 transcripts (which a confined agent can make
// in its own) costs at most 3 % of the 300 ms between two polls.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/inspector/claude.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/inspector/claude_turn_watcher.hpp"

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

// 10,000 small transcripts, none of which changes: a poll looks only at
// what the kernel tells changed, here nothing.
void BM_TurnWatchPollIdleManyTranscripts(benchmark::State& state) {
  static const Folder folder(10'000, 2048);
  infrastructure::LocalFileSystem fs;
  auto counter = caught_up(fs, folder.path, 0);
  for (auto _ : state) benchmark::DoNotOptimize(counter.poll());
}
BENCHMARK(BM_TurnWatchPollIdleManyTranscripts)->Unit(benchmark::kMicrosecond);

// The same folder where the kernel tells nothing (no inotify): every
// transcript is looked at.
void BM_TurnWatchPollIdleManyTranscriptsPolled(benchmark::State& state) {
  static const Folder folder(10'000, 2048);
  infrastructure::LocalFileSystem fs;
  infrastructure::TurnEndCounter counter(fs, folder.path, infrastructure::kTurnPollMaxBytes,
                                         false);
  counter.poll();
  for (auto _ : state) benchmark::DoNotOptimize(counter.poll());
}
BENCHMARK(BM_TurnWatchPollIdleManyTranscriptsPolled)->Unit(benchmark::kMicrosecond);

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
    if (now.fresh != 1 || now.total != last + 1) {
      state.SkipWithError("the new turn was not counted");
      break;
    }
    last = now.total;
  }
}
BENCHMARK(BM_TurnWatchPollLargeTranscript)->Unit(benchmark::kMicrosecond);

// Kavo's CPU over 60 s while three Claude Code agents sit idle, their
// transcript folders holding 300 MB together, beside the same with empty
// folders: within 2 %.
void idle_watches(benchmark::State& state, std::size_t bytes_per_agent) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-home-XXXXXX").string();
  const std::string home = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  const std::string text = transcript(bytes_per_agent);
  std::vector<std::string> working;
  for (int i = 0; i < 3; ++i) {
    working.push_back(fmt::format("/work/app/.kavoi/run/agent-{}", i));
    const std::string dir = infrastructure::claude_project_dir(home, working.back());
    std::filesystem::create_directories(dir);
    if (bytes_per_agent > 0) std::ofstream(dir + "/session.jsonl", std::ios::binary) << text;
  }
  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  for (auto _ : state) {
    infrastructure::ClaudeTranscriptTurnWatcher watcher(
        home, std::make_shared<infrastructure::LocalFileSystem>());
    std::vector<domain::TurnWatchHandle> handles;
    for (std::size_t i = 0; i < working.size(); ++i)
      handles.push_back(watcher.watch(
          domain::AgentId::from_uuid(*Uuid::parse(
              fmt::format("00000000-0000-4000-8000-00000000000{}", i + 1))),
          std::nullopt, working[i], [](domain::AgentId) {}));
    // The first polls read the backlog; the idle watch is what follows.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double start = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    state.counters["cpu_ms_per_60s"] = (cpu() - start) * 1000;
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}
void BM_TurnWatchIdleAgentsLargeFolders(benchmark::State& state) {
  idle_watches(state, std::size_t{100} << 20);
}
void BM_TurnWatchIdleAgentsEmptyFolders(benchmark::State& state) { idle_watches(state, 0); }
BENCHMARK(BM_TurnWatchIdleAgentsLargeFolders)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TurnWatchIdleAgentsEmptyFolders)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
