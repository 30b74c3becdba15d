// The remote door's dispatcher in process over a real core: `invoke` for
// `health`, `ticket_read` and `get_project_work_state` (20 agents), beside
// what it adds up: the read-only resolution, the core's use case and
// `remote_json` of the record called directly, in the same run. Goal: the
// dispatcher's own work (body, lookup, arguments, key sorting) adds at
// most a fifth to the direct calls; the resolution's share shows apart.
// Each reports its allocations per call ("allocs"), counted by the
// operator new below, so that the dispatcher's own show as a difference.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "application/health.hpp"
#include "application/issues/usecases.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/dto/tickets.hpp"
#include "backend/dto/wire.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/project_store.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace {
thread_local std::uint64_t t_allocations = 0;
}  // namespace

// The whole executable's, as a program may have one: it counts, and
// leaves the work to malloc as the default one does (the default delete
// frees with free).
void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

namespace {

using namespace kavo;

// Runs `call` for each iteration and reports its allocations per call.
template <class F>
void counted(benchmark::State& state, F&& call) {
  const std::uint64_t before = t_allocations;
  for (auto _ : state) call();
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(t_allocations - before),
                                                benchmark::Counter::kAvgIterations);
}

constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

struct Quiet : web_server::SecurityLogger {
  void log(web_server::SecurityLogEvent) override {}
};

struct World {
  std::string root;
  std::shared_ptr<backend::core::BackendCore> core;
  std::unique_ptr<web_server::ServerState> state;
  domain::Project project;

  ~World() {
    state.reset();
    core->shutdown();
    std::filesystem::remove_all(root);
  }
};

World& world() {
  static std::unique_ptr<World> slot;
  if (slot) return *slot;
  auto w = std::make_unique<World>();
  w->root = (std::filesystem::temp_directory_path() / ("kavo-bench-invoke-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(w->root + "/data");
  std::filesystem::create_directories(w->root + "/proj");
  backend::core::CoreSettings s;
  s.env.home = w->root + "/home";
  s.env.xdg_runtime_dir = w->root + "/run";
  s.env.tmpdir = w->root + "/tmp";
  s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
  w->core = std::shared_ptr<backend::core::BackendCore>(backend::core::BackendCore::build(w->root + "/data", s));
  w->project = *domain::Project::create(domain::ProjectId::from_uuid(*Uuid::parse(kProject)), "proj",
                                        *domain::ProjectPath::create(w->root + "/proj"),
                                        domain::RemoteLocal{}, 1);
  (void)w->core->ports->project_store->save_project(w->project);
  std::vector<domain::ManifestEntry> agents;
  for (int i = 0; i < 20; ++i) {
    domain::ManifestEntry e;
    e.agent_id = domain::AgentId::new_random();
    e.name = fmt::format("agent{}", i);
    e.md_path = "agents/" + e.name + ".md";
    e.profile_id = domain::ProfileId::new_random();
    agents.push_back(std::move(e));
  }
  (void)w->core->ports->agent_contexts->save_manifest(w->project,
                                                      *domain::AgentManifest::create(1, std::move(agents)));
  web_server::ServerConfig config;
  config.app_data_dir = w->root + "/data";
  w->state = std::make_unique<web_server::ServerState>(config, web_server::ServerCore::from(w->core),
                                                       std::make_shared<Quiet>());
  const auto body = fmt::format(
      R"({{"command":"ticket_create","args":{{"projectId":"{}","title":"A ticket to read","description":"Some words"}}}})",
      kProject);
  (void)web_server::invoke(body, *w->state, std::nullopt);
  slot = std::move(w);
  return *slot;
}

void invoke_body(benchmark::State& state, const std::string& body) {
  World& w = world();
  counted(state, [&] {
    auto r = web_server::invoke(body, *w.state, std::nullopt);
    if (r.status != 200) state.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  });
}

void BM_InvokeHealth(benchmark::State& state) { invoke_body(state, R"({"command":"health","args":{"note":"n"}})"); }
BENCHMARK(BM_InvokeHealth);

void BM_DirectHealth(benchmark::State& state) {
  World& w = world();
  counted(state, [&] {
    auto out = w.core->work_state->health->execute(std::string("n"));
    benchmark::DoNotOptimize(backend::dto::remote_json(backend::dto::health_response_dto(std::move(*out))));
  });
}
BENCHMARK(BM_DirectHealth);

void BM_InvokeTicketRead(benchmark::State& state) {
  invoke_body(state, fmt::format(R"({{"command":"ticket_read","args":{{"request":{{"projectId":"{}","ref":"#1"}}}}}})",
                                 kProject));
}
BENCHMARK(BM_InvokeTicketRead);

void BM_ResolveProject(benchmark::State& state) {
  World& w = world();
  counted(state, [&] { benchmark::DoNotOptimize(web_server::resolve_project_readonly(*w.core, kProject)); });
}
BENCHMARK(BM_ResolveProject);

void BM_DirectTicketRead(benchmark::State& state) {
  World& w = world();
  counted(state, [&] {
    auto issue = w.core->tickets->read_issue->execute({w.project, domain::IssueRef(1)});
    benchmark::DoNotOptimize(
        backend::dto::remote_json(backend::dto::TicketDto::from_issue(*issue, std::nullopt)));
  });
}
BENCHMARK(BM_DirectTicketRead);

void BM_InvokeWorkState(benchmark::State& state) {
  invoke_body(state, fmt::format(R"({{"command":"get_project_work_state","args":{{"projectId":"{}"}}}})", kProject));
}
BENCHMARK(BM_InvokeWorkState);

void BM_DirectWorkState(benchmark::State& state) {
  World& w = world();
  counted(state, [&] {
    auto out = w.core->work_state->get_project_work_state->execute(w.project);
    benchmark::DoNotOptimize(backend::dto::remote_json(backend::dto::work_state_dto(*out)));
  });
}
BENCHMARK(BM_DirectWorkState);

}  // namespace
