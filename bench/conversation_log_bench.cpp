// A 100 MB conversation (20 archive segments and a live log, turns of about
// 1 KB) against a plain sequential read of its files: `page` backward
// without an anchor (the whole conversation is passed) and with one (the
// page before the newest 50 turns), and `append` to it and to a 1 KB log.
// A page should cost one streaming pass, within 20x of the plain read, its
// peak memory set by the page and the ids seen (counter maxrss_MB, the
// process's peak); an append should cost the same at both sizes, one
// flush to the device.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "infrastructure/conversation_log/log.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;
using domain::ConversationId;
using domain::ConversationTurn;

constexpr std::size_t kTotalBytes = 100u << 20;
constexpr int kSegments = 20;

struct Conversation {
  std::string root;
  ConversationId id = ConversationId::new_random();
  std::vector<std::string> files;
  std::vector<domain::TurnId> ids;  // in order
  std::size_t bytes = 0;
};

ConversationTurn turn(ConversationId conv, std::size_t n) {
  return {domain::TurnId::new_random(),
          conv,
          1700000000000u + n,
          domain::HumanInput{},
          n % 2 ? domain::TurnRole::Response : domain::TurnRole::Prompt,
          std::string(1000, static_cast<char>('a' + n % 26))};
}

std::string make_root(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// Written once for the whole run, removed at exit.
Conversation& big() {
  static Conversation c = [] {
    Conversation out;
    out.root = make_root("kavo-bench-convlog");
    infrastructure::FsConversationLog store(out.root);
    std::filesystem::create_directories(store.conversation_dir(out.id));
    for (int f = 0; f <= kSegments; ++f)
      out.files.push_back(f < kSegments ? store.archive_path(out.id, f + 1)
                                        : store.log_path(out.id));
    const std::size_t per_file = kTotalBytes / out.files.size();
    std::size_t n = 0;
    for (const auto& path : out.files) {
      std::ofstream file(path, std::ios::binary);
      std::size_t written = 0;
      while (written < per_file) {
        const auto t = turn(out.id, n++);
        out.ids.push_back(t.id);
        const std::string line = json::write_compact(t) + "\n";
        file << line;
        written += line.size();
      }
      out.bytes += written;
    }
    std::atexit([] { std::filesystem::remove_all(big().root); });
    return out;
  }();
  return c;
}

double maxrss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ConversationPlainRead(benchmark::State& state) {
  auto& c = big();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& path : c.files) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      ssize_t n;
      while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += static_cast<std::size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_ConversationPlainRead)->Unit(benchmark::kMillisecond);

void BM_ConversationPageBackward(benchmark::State& state) {
  auto& c = big();
  infrastructure::FsConversationLog store(c.root);
  domain::PageCursor cursor;
  if (state.range(0)) cursor.anchor = c.ids[c.ids.size() - 50];
  for (auto _ : state) {
    auto page = store.page(c.id, cursor, 50);
    if (!page || page->turns.size() != 50) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["maxrss_MB"] = maxrss_mb();
}
BENCHMARK(BM_ConversationPageBackward)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("anchor")
    ->Unit(benchmark::kMillisecond);

void BM_ConversationAppend(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  std::string small_root;
  ConversationId id = ConversationId::new_random();
  std::string root;
  if (large) {
    root = big().root;
    id = big().id;
  } else {
    small_root = make_root("kavo-bench-convlog-small");
    root = small_root;
    infrastructure::FsConversationLog store(root);
    std::filesystem::create_directories(store.conversation_dir(id));
    std::ofstream(store.log_path(id)) << json::write_compact(turn(id, 0)) << "\n";
  }
  infrastructure::FsConversationLog store(root);
  // A live log kept at its size: the appended lines are cut off again
  // outside the timing.
  const auto size = std::filesystem::file_size(store.log_path(id));
  const auto t = turn(id, 1);
  for (auto _ : state) {
    if (!store.append(id, t)) state.SkipWithError("append failed");
    state.PauseTiming();
    std::filesystem::resize_file(store.log_path(id), size);
    state.ResumeTiming();
  }
  if (!small_root.empty()) std::filesystem::remove_all(small_root);
}
BENCHMARK(BM_ConversationAppend)->Arg(1)->Arg(0)->ArgName("large")->Unit(benchmark::kMicrosecond);

}  // namespace
