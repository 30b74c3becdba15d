// The ticket and sprint listings of the use cases beside the store's own
// listing, in the same run, over 10,000 tickets: `ListIssues` should cost
// what `list` costs (within 1.1x), and `ListSprints` with 20 sprints within
// 2x of one `list`, because it counts every sprint's tickets from a single
// listing. The listing per sprint it replaced is measured beside them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/project.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/sprints/store.hpp"

namespace {

using namespace kavo;

constexpr std::size_t kTickets = 10'000;
constexpr std::size_t kSprints = 20;

struct Fixture {
  std::string root;
  domain::Project project;
  std::vector<domain::SprintId> sprints;
  ~Fixture() { std::filesystem::remove_all(root); }
};

// Tickets spread over the sprints in turn; documents written directly and
// the index built once.
Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  const auto root = std::filesystem::temp_directory_path() /
                    ("kavo-bench-ticket-usecases-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  domain::Project project;
  project.id = domain::ProjectId::new_random();
  project.name = "bench";
  project.root = domain::ProjectPath::create(root.string()).value();
  std::vector<domain::SprintId> sprints;
  infrastructure::sprints::FsSprintStore sprint_store;
  for (std::uint32_t s = 1; s <= kSprints; ++s) {
    domain::Sprint sprint;
    sprint.id = domain::SprintId::new_random();
    sprint.order = s;
    sprint.name = "Sprint " + std::to_string(s);
    sprint.created_by = sprint.updated_by = domain::IssueActorUser{};
    sprint.version = 1;
    (void)sprint_store.create(project.root, sprint);
    sprints.push_back(sprint.id);
  }
  for (std::uint64_t n = 1; n <= kTickets; ++n) {
    auto t = *domain::Issue::create(domain::IssueId::new_random(), n, "Ticket " + std::to_string(n),
                                    "A description of a few words.", domain::IssueStatus::Open,
                                    domain::IssuePriority::Medium, "", {}, {},
                                    domain::IssueActorUser{}, 1000);
    t.sprint = sprints[n % kSprints];
    const auto dir = root / ".kavoi" / "tickets" / std::to_string(n);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "issue.md") << infrastructure::issues::render_issue_doc(t);
    std::ofstream(dir / "carnet.md") << infrastructure::issues::render_carnet_doc(t);
  }
  (void)infrastructure::issues::rebuild_index(root.string());
  f.reset(new Fixture{root.string(), project, sprints});
  return *f;
}

void BM_TicketStoreList(benchmark::State& state) {
  auto& f = fixture();
  infrastructure::issues::FsIssueStore store;
  for (auto _ : state) {
    auto rows = store.list(f.project.root, {});
    if (!rows || rows->size() != kTickets) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_TicketStoreList)->Unit(benchmark::kMillisecond);

void BM_ListIssues(benchmark::State& state) {
  auto& f = fixture();
  application::issues::ListIssues list{{std::make_shared<infrastructure::issues::FsIssueStore>()}};
  for (auto _ : state) {
    auto rows = list.execute({f.project, {}});
    if (!rows || rows->size() != kTickets) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListIssues)->Unit(benchmark::kMillisecond);

void BM_ListSprints(benchmark::State& state) {
  auto& f = fixture();
  application::sprints::ListSprints list(
      {std::make_shared<infrastructure::sprints::FsSprintStore>(),
       std::make_shared<infrastructure::issues::FsIssueStore>()});
  for (auto _ : state) {
    auto rows = list.execute({f.project});
    if (!rows || rows->size() != kSprints || (*rows)[0].ticket_count != kTickets / kSprints)
      state.SkipWithError("sprint listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListSprints)->Unit(benchmark::kMillisecond);

// What counting cost with one filtered listing per sprint.
void BM_ListSprintsOneListingPerSprint(benchmark::State& state) {
  auto& f = fixture();
  infrastructure::sprints::FsSprintStore sprints;
  infrastructure::issues::FsIssueStore store;
  for (auto _ : state) {
    auto entries = sprints.list(f.project.root);
    std::size_t total = 0;
    for (const auto& e : *entries) {
      domain::IssueListFilter filter;
      filter.sprint = e.id;
      total += store.list(f.project.root, filter)->size();
    }
    if (total != kTickets) state.SkipWithError("sprint listing failed");
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ListSprintsOneListingPerSprint)->Unit(benchmark::kMillisecond);

}  // namespace
