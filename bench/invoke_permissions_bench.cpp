// `invoke` of `get_project_permissions` over a real core whose permission
// document holds project defaults and 20 agent overrides, beside the same
// work called directly in the same run: the read-only resolution, the
// core's use case and `remote_json` of the document. Goal: the door adds
// at most a fifth.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "application/permission.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/dto/wire.hpp"
#include "domain/ports/project_store.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace {

using namespace kavo;

constexpr std::string_view kProject = "22222222-2222-4222-8222-222222222222";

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

std::string post(World& w, const std::string& body) {
  auto r = web_server::invoke(body, *w.state, std::nullopt);
  if (r.status != 200) std::abort();
  return r.body;
}

domain::PermissionSet some_rules(int n) {
  domain::PermissionSet set;
  for (int i = 0; i < n; ++i) {
    domain::PermissionRule rule;
    rule.capability = i % 2 == 0 ? domain::Capability::Read : domain::Capability::Write;
    rule.effect = i % 3 == 0 ? domain::Effect::Deny : domain::Effect::Allow;
    rule.paths.push_back(domain::Glob{fmt::format("src/part{}/**", i)});
    set.rules.push_back(std::move(rule));
  }
  set.fallback = domain::Posture::Ask;
  return set;
}

World& world() {
  static std::unique_ptr<World> slot;
  if (slot) return *slot;
  auto w = std::make_unique<World>();
  w->root = (std::filesystem::temp_directory_path() /
             ("kavo-bench-invoke-permissions-" + std::to_string(::getpid())))
                .string();
  std::filesystem::create_directories(w->root + "/data");
  std::filesystem::create_directories(w->root + "/proj");
  backend::core::CoreSettings s;
  s.env.home = w->root + "/home";
  s.env.xdg_runtime_dir = w->root + "/run";
  s.env.tmpdir = w->root + "/tmp";
  s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
  w->core = std::shared_ptr<backend::core::BackendCore>(
      backend::core::BackendCore::build(w->root + "/data", s));
  w->project = *domain::Project::create(domain::ProjectId::from_uuid(*Uuid::parse(kProject)),
                                        "proj", *domain::ProjectPath::create(w->root + "/proj"),
                                        domain::RemoteLocal{}, 1);
  (void)w->core->ports->project_store->save_project(w->project);
  auto& config = *w->core->configuration;
  (void)config.update_project_permissions->execute(w->project, some_rules(10));
  for (int i = 0; i < 20; ++i)
    (void)config.update_agent_permissions->execute(w->project, domain::AgentId::new_random(),
                                                   some_rules(4));
  web_server::ServerConfig server;
  server.app_data_dir = w->root + "/data";
  w->state = std::make_unique<web_server::ServerState>(
      server, web_server::ServerCore::from(w->core), std::make_shared<Quiet>());
  slot = std::move(w);
  return *slot;
}

std::string get_body() {
  return fmt::format(R"({{"command":"get_project_permissions","args":{{"projectId":"{}"}}}})",
                     kProject);
}

void BM_InvokeGetProjectPermissions(benchmark::State& state) {
  World& w = world();
  const std::string body = get_body();
  for (auto _ : state) benchmark::DoNotOptimize(post(w, body));
}
BENCHMARK(BM_InvokeGetProjectPermissions);

// What the handler runs, without the body, the lookup and the arguments.
void BM_DirectGetProjectPermissions(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto p = web_server::resolve_project_readonly(*w.core, kProject);
    auto doc = w.core->configuration->get_project_permissions->execute(*p);
    benchmark::DoNotOptimize(backend::dto::remote_json(*doc));
  }
}
BENCHMARK(BM_DirectGetProjectPermissions);

// The use case and the writing alone, the project already open.
void BM_DirectGetProjectPermissionsOpen(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto doc = w.core->configuration->get_project_permissions->execute(w.project);
    benchmark::DoNotOptimize(backend::dto::remote_json(*doc));
  }
}
BENCHMARK(BM_DirectGetProjectPermissionsOpen);

}  // namespace
