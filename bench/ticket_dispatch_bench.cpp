// The ticket commands as the page's calls reach them, without a web view:
// the payload's JSON read, the router's argument decoding, the command's
// project lookup (`project.json` and `agents.json` read on every call), the
// use case and the answer's JSON. Beside each, the same input through the
// use case, sort and page called directly, in the same run.
// - `ticket_list`: 10,000 tickets sorted by title, a page of 100 from a
//   middle cursor. Goal: within 1.2x of the direct calls.
// - `ticket_read`: one ticket; what the dispatch adds is reported.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "application/issues/usecases.hpp"
#include "application/project/open.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/dto/ticket_list.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/register.hpp"
#include "desktop/core_backend.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/ipc/router.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::bench::ticket_dispatch {
namespace {

namespace dto = backend::dto;

constexpr std::uint64_t kTickets = 10'000;
constexpr std::uint64_t kPage = 100;
constexpr std::uint64_t kRead = kTickets / 2;
constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";

const char* const kWords[] = {"Fix", "crash", "in", "Parser", "écran", "login", "Slow", "build"};

const std::optional<dto::TicketListSortDto> kByTitle =
    dto::TicketListSortDto{dto::TicketListSortFieldDto::Title, dto::TicketListSortDirectionDto::Asc};

// A registered project of 10,000 tickets, a real core over a data folder
// beside it, and the router with the workspace's command bodies.
struct Bench {
  infrastructure::testing::TempDir dir;
  std::shared_ptr<backend::core::BackendCore> core;
  std::shared_ptr<desktop::AppState> state;
  std::unique_ptr<desktop::ipc::Router> router;
  domain::Project project;
  std::string cursor;

  Bench() {
    const std::string root = dir.path() + "/project";
    for (std::uint64_t n = 1; n <= kTickets; ++n) {
      const auto folder = std::filesystem::path(root) / ".kavoi" / "tickets" / std::to_string(n);
      std::filesystem::create_directories(folder);
      const std::string title = std::string(kWords[n % 8]) + " " + kWords[(n / 8) % 8] + " " +
                                std::to_string(n * 7919 % 1000);
      const auto t = *domain::Issue::create(domain::IssueId::new_random(), n, title, "",
                                            static_cast<domain::IssueStatus>(n % 4),
                                            static_cast<domain::IssuePriority>(n / 4 % 4), "", {},
                                            {}, domain::IssueActorUser{}, 1000);
      std::ofstream(folder / "issue.md") << infrastructure::issues::render_issue_doc(t);
      std::ofstream(folder / "carnet.md") << infrastructure::issues::render_carnet_doc(t);
    }
    (void)infrastructure::issues::rebuild_index(root);

    backend::core::CoreSettings s;
    s.env.home = dir.path() + "/home";
    s.env.tmpdir = dir.path() + "/tmp";
    s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
    const std::string data = dir.path() + "/data";
    std::filesystem::create_directories(data);
    core = backend::core::BackendCore::build(data, s);
    project = *domain::Project::create(
        domain::ProjectId::from_uuid(*Uuid::parse(kProjectId)), "bench",
        *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1700000000000);
    (void)core->ports->project_store->save_project(project);
    // What the command's lookup gives: the project as opened.
    project = core->projects->open_project->execute(project.id).value().project;

    state = std::make_shared<desktop::AppState>(
        core, std::make_shared<desktop::CoreShellBackend>(core),
        desktop::EmbeddedServerController::with_resource_dir(data, std::nullopt));
    router = std::make_unique<desktop::ipc::Router>([](std::function<void()> task) { task(); },
                                                    [this] { return state; });
    desktop::commands::register_workspace_commands(*router, nullptr, state);

    auto rows = core->tickets->list_issues->execute({project, {}}).value();
    dto::sort_ticket_rows(rows, kByTitle);
    cursor = *dto::encode_ticket_cursor(rows[rows.size() / 2], kByTitle);
  }

  ~Bench() {
    router.reset();
    state.reset();
    core->shutdown();
  }

  // The answer's JSON, as the page would receive it.
  std::string call(std::string_view command, std::string_view payload) {
    std::string out;
    desktop::ipc::Invocation inv{std::string(command), json::parse(payload).value(), "main",
                                 [](std::uint64_t) { return nullptr; },
                                 [&out](desktop::ipc::Answer a) {
                                   out = a.ok ? std::move(a.json) : "err " + a.json;
                                 }};
    router->route(std::move(inv));
    return out;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_TicketListThroughRouter(benchmark::State& state) {
  auto& b = bench();
  const std::string payload = fmt::format(
      R"({{"request":{{"projectId":"{}","sort":{{"field":"title","direction":"asc"}},"limit":{},"cursor":"{}"}}}})",
      kProjectId, kPage, b.cursor);
  if (b.call("ticket_list", payload).starts_with("err "))
    state.SkipWithError(b.call("ticket_list", payload).c_str());
  for (auto _ : state) {
    auto answer = b.call("ticket_list", payload);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_TicketListThroughRouter)->Unit(benchmark::kMillisecond);

void BM_TicketListDirect(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto rows = b.core->tickets->list_issues->execute({b.project, {}});
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    dto::sort_ticket_rows(*rows, kByTitle);
    auto page = dto::paginate(std::move(*rows), kPage, b.cursor, kByTitle);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TicketListDirect)->Unit(benchmark::kMillisecond);

void BM_TicketReadThroughRouter(benchmark::State& state) {
  auto& b = bench();
  const std::string payload =
      fmt::format(R"({{"request":{{"projectId":"{}","ref":"#{}"}}}})", kProjectId, kRead);
  if (b.call("ticket_read", payload).starts_with("err "))
    state.SkipWithError(b.call("ticket_read", payload).c_str());
  for (auto _ : state) {
    auto answer = b.call("ticket_read", payload);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_TicketReadThroughRouter)->Unit(benchmark::kMicrosecond);

void BM_TicketReadDirect(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto issue = b.core->tickets->read_issue->execute({b.project, domain::IssueRef(kRead)});
    if (!issue) state.SkipWithError(issue.error().message().c_str());
    benchmark::DoNotOptimize(issue);
  }
}
BENCHMARK(BM_TicketReadDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kavo::bench::ticket_dispatch
