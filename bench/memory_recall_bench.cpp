// Memory recall must cost about what reading its documents costs: the
// index-order recall over 1,000 and 10,000 notes against a plain scan of
// MEMORY.md (read, split into lines, sum the sizes), and the vector recall
// with every embedding cached (dimension 384) against parsing vectors.json.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/memory/note_store.hpp"
#include "infrastructure/store/memory/recall.hpp"
#include "infrastructure/store/vector/vector_recall.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "infrastructure/testing/trigram_embedder.hpp"

namespace kavo::infrastructure::store {
namespace {

struct Project {
  testing::TempDir dir;
  domain::ProjectPath root = domain::ProjectPath::create(dir.path()).value();
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
  std::shared_ptr<memory::FsMemoryStore> store = std::make_shared<memory::FsMemoryStore>(fs);

  explicit Project(std::size_t notes) {
    std::vector<domain::MemoryIndexEntry> entries;
    for (std::size_t i = 0; i < notes; ++i) {
      const std::string slug = "note-" + std::to_string(i);
      entries.push_back({domain::MemorySlug::create(slug).value(), slug,
                         "a fact about module " + std::to_string(i % 97) + " and its build flags",
                         domain::MemoryType::Reference});
    }
    testing::spit(memory::FsMemoryStore::index_path(root), memory::render_index(entries));
  }
};

// Every entry fits, so the recall reads and selects the whole index.
void BM_NaiveRecall(benchmark::State& state) {
  Project p(static_cast<std::size_t>(state.range(0)));
  memory::NaiveMemoryRecall recall(p.store);
  for (auto _ : state) {
    auto got = recall.recall(p.root, {"build flags", 1u << 30});
    benchmark::DoNotOptimize(got);
  }
}

void BM_PlainIndexScan(benchmark::State& state) {
  Project p(static_cast<std::size_t>(state.range(0)));
  const std::string path = memory::FsMemoryStore::index_path(p.root);
  for (auto _ : state) {
    const std::string text = p.fs->read(path).value();
    std::string_view rest = text;
    std::size_t total = 0;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      total += rest.substr(0, lf).size();
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    benchmark::DoNotOptimize(total);
  }
}

// Vectors cached: each recall embeds the query alone.
void BM_VectorRecallCached(benchmark::State& state) {
  Project p(static_cast<std::size_t>(state.range(0)));
  auto embedder = std::make_shared<testing::TrigramEmbedder>(384);
  vector::VectorMemoryRecall recall(embedder, p.store, p.fs);
  (void)recall.recall(p.root, {"warm", 1});
  for (auto _ : state) {
    auto got = recall.recall(p.root, {"build flags of module 7", 64});
    benchmark::DoNotOptimize(got);
  }
}

void BM_ParseVectorsJson(benchmark::State& state) {
  Project p(static_cast<std::size_t>(state.range(0)));
  auto embedder = std::make_shared<testing::TrigramEmbedder>(384);
  vector::VectorMemoryRecall recall(embedder, p.store, p.fs);
  (void)recall.recall(p.root, {"warm", 1});
  const std::string path = vector::VectorMemoryRecall::vectors_path(p.root);
  for (auto _ : state) {
    const std::string text = p.fs->read(path).value();
    auto doc = vector::parse_vector_doc(text, "trigram", 384);
    benchmark::DoNotOptimize(doc);
  }
}

BENCHMARK(BM_NaiveRecall)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainIndexScan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorRecallCached)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseVectorsJson)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::infrastructure::store
