// The ticket listing over 10,000 and 100,000 tickets beside a plain read
// of `index.json` in the same run: `list` without search text should parse
// the index once and open no ticket file, within 20x of the read at both
// sizes. `update` of one ticket rebuilds the index from every folder under
// the lock, whose waiters give up after about half a second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "domain/project.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/issues/store.hpp"

namespace {

using namespace kavo;

struct Project {
  std::string root;
  domain::ProjectPath path;
  ~Project() { std::filesystem::remove_all(root); }
};

domain::Issue ticket(std::uint64_t n) {
  return *domain::Issue::create(domain::IssueId::new_random(), n, "Ticket " + std::to_string(n),
                                "A description of a few words.", domain::IssueStatus::Open,
                                domain::IssuePriority::Medium, "", {}, {}, domain::IssueActorUser{},
                                1000);
}

// Documents written directly, then one rebuild writes the index.
Project& project(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Project>> projects;
  auto& slot = projects[count];
  if (!slot) {
    const auto root =
        std::filesystem::temp_directory_path() /
        ("kavo-bench-issues-" + std::to_string(count) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    for (std::uint64_t n = 1; n <= count; ++n) {
      const auto dir = root / ".kavoi" / "tickets" / std::to_string(n);
      std::filesystem::create_directories(dir);
      const auto t = ticket(n);
      std::ofstream(dir / "issue.md") << infrastructure::issues::render_issue_doc(t);
      std::ofstream(dir / "carnet.md") << infrastructure::issues::render_carnet_doc(t);
    }
    (void)infrastructure::issues::rebuild_index(root.string());
    // Built in place: a temporary's destructor would remove the folder.
    slot.reset(new Project{root.string(), domain::ProjectPath::create(root.string()).value()});
  }
  return *slot;
}

void BM_IssueIndexPlainRead(benchmark::State& state) {
  const auto& p = project(static_cast<std::size_t>(state.range(0)));
  const std::string path = p.root + "/.kavoi/tickets/index.json";
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_IssueIndexPlainRead)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_IssueStoreList(benchmark::State& state) {
  auto& p = project(static_cast<std::size_t>(state.range(0)));
  infrastructure::issues::FsIssueStore store;
  for (auto _ : state) {
    auto rows = store.list(p.path, {});
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_IssueStoreList)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_IssueStoreUpdate(benchmark::State& state) {
  auto& p = project(static_cast<std::size_t>(state.range(0)));
  infrastructure::issues::FsIssueStore store;
  auto t = store.get_by_ref(p.path, domain::IssueRef(1)).value();
  for (auto _ : state) {
    const auto expected = t.version;
    t.version += 1;
    auto r = store.update(p.path, t, expected);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_IssueStoreUpdate)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
