// A ticket list page over 100,000 tickets: the store's list, then the
// order (none; by title) and the cut of one page from no cursor and from a
// middle one, beside reading and parsing `index.json` alone, in the same
// run. Goal: ordering, cursor and cut together cost less than the list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backend/dto/ticket_list.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/project.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/issues/store.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;
using backend::dto::TicketListSortDto;

constexpr std::size_t kTickets = 100'000;

struct Project {
  std::string root;
  domain::ProjectPath path;
  ~Project() { std::filesystem::remove_all(root); }
};

const char* const kWords[] = {"Fix", "crash", "in", "Parser", "écran", "login", "Slow", "build"};

// Documents written directly, then one rebuild writes the index.
Project& project() {
  static std::unique_ptr<Project> slot;
  if (!slot) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("kavo-bench-ticket-list-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    for (std::uint64_t n = 1; n <= kTickets; ++n) {
      const auto dir = root / ".kavoi" / "tickets" / std::to_string(n);
      std::filesystem::create_directories(dir);
      const std::string title = std::string(kWords[n % 8]) + " " + kWords[(n / 8) % 8] + " " +
                                std::to_string(n * 7919 % 1000);
      const auto t = *domain::Issue::create(domain::IssueId::new_random(), n, title, "",
                                            static_cast<domain::IssueStatus>(n % 4),
                                            static_cast<domain::IssuePriority>(n / 4 % 4), "", {},
                                            {}, domain::IssueActorUser{}, 1000);
      std::ofstream(dir / "issue.md") << infrastructure::issues::render_issue_doc(t);
      std::ofstream(dir / "carnet.md") << infrastructure::issues::render_carnet_doc(t);
    }
    (void)infrastructure::issues::rebuild_index(root.string());
    slot.reset(new Project{root.string(), domain::ProjectPath::create(root.string()).value()});
  }
  return *slot;
}

std::vector<domain::IssueIndexEntry> listed() {
  static const auto rows = [] {
    infrastructure::issues::FsIssueStore store;
    return store.list(project().path, {}).value();
  }();
  return rows;
}

void BM_TicketIndexReadAndParse(benchmark::State& state) {
  const std::string path = project().root + "/.kavoi/tickets/index.json";
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto tree = json::parse(bytes);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_TicketIndexReadAndParse)->Unit(benchmark::kMillisecond);

void BM_TicketStoreList(benchmark::State& state) {
  auto& p = project();
  infrastructure::issues::FsIssueStore store;
  for (auto _ : state) {
    auto rows = store.list(p.path, {});
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_TicketStoreList)->Unit(benchmark::kMillisecond);

// Arguments: sorted by title (1) or not (0); from a middle cursor (1) or
// from the start (0). The copy of the rows is outside the timing.
void BM_TicketListSortAndPage(benchmark::State& state) {
  const std::optional<TicketListSortDto> sort =
      state.range(0)
          ? std::optional(TicketListSortDto{backend::dto::TicketListSortFieldDto::Title,
                                            backend::dto::TicketListSortDirectionDto::Asc})
          : std::nullopt;
  std::optional<std::string> cursor;
  if (state.range(1)) {
    auto rows = listed();
    backend::dto::sort_ticket_rows(rows, sort);
    cursor = *backend::dto::encode_ticket_cursor(rows[rows.size() / 2], sort);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = listed();
    state.ResumeTiming();
    backend::dto::sort_ticket_rows(rows, sort);
    auto page = backend::dto::paginate(std::move(rows), 100, cursor, sort);
    if (!page) state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TicketListSortAndPage)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"title", "cursor"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
