// One read-change-write of a document under its lock, which holds across
// processes (an flock on the lock file beside the document, and the sweep
// of a killed writer's temporary files), beside the same change under a
// lock of the process alone. Goal: within 20 %. The lock taken and let go
// alone shows its own cost.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/document.hpp"

namespace {

using namespace kavo;
using infrastructure::store::document::lock;
using infrastructure::store::document::read_bytes;
using infrastructure::store::document::write_bytes;

// A data folder with a registry of 20 projects in it.
struct Folder {
  std::string root;
  std::string doc;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    doc = root + "/projects.json";
    std::string text = "{\n  \"version\": 1,\n  \"projects\": [";
    for (int i = 0; i < 20; ++i)
      text += fmt::format(
          "{}\n    {{\"id\": \"00000000-0000-4000-8000-{:012}\", \"name\": \"Project {}\", "
          "\"root\": \"/home/user/src/project-{}\", \"remote\": {{\"kind\": \"local\"}}, "
          "\"createdAt\": 1700000000000}}",
          i == 0 ? "" : ",", i, i, i);
    text += "\n  ]\n}";
    infrastructure::LocalFileSystem fs;
    (void)write_bytes(fs, root, doc, text);
  }
  ~Folder() { std::filesystem::remove_all(root); }
};

// Reads the document and writes it back one byte longer or shorter.
void change(infrastructure::LocalFileSystem& fs, const Folder& f, int n) {
  auto bytes = read_bytes(fs, f.doc);
  std::string text = bytes && *bytes ? **bytes : std::string();
  if (n % 2 == 0)
    text += ' ';
  else if (!text.empty())
    text.pop_back();
  benchmark::DoNotOptimize(write_bytes(fs, f.root, f.doc, text));
}

void BM_DocumentChangeLockedAcrossProcesses(benchmark::State& state) {
  Folder f;
  infrastructure::LocalFileSystem fs;
  int n = 0;
  for (auto _ : state) {
    const auto held = lock(f.doc);
    change(fs, f, n++);
  }
}
BENCHMARK(BM_DocumentChangeLockedAcrossProcesses)->Unit(benchmark::kMicrosecond);

void BM_DocumentChangeLockedInProcess(benchmark::State& state) {
  Folder f;
  infrastructure::LocalFileSystem fs;
  std::mutex mutex;
  int n = 0;
  for (auto _ : state) {
    const std::lock_guard held(mutex);
    change(fs, f, n++);
  }
}
BENCHMARK(BM_DocumentChangeLockedInProcess)->Unit(benchmark::kMicrosecond);

void BM_DocumentLockAlone(benchmark::State& state) {
  Folder f;
  for (auto _ : state) benchmark::DoNotOptimize(lock(f.doc));
}
BENCHMARK(BM_DocumentLockAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
