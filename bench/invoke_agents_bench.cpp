// The remote door over a real core for the agent commands: `invoke` of
// `list_agents` (200 agents) and `read_conversation_page` (the newest 50
// turns of a 100,000-turn conversation kept in 10 archived segments and a
// live log), beside the read-only resolution and the core's use case with
// `remote_json` of its record called directly, in the same run. Goal: the
// door's own work adds at most a fifth to resolution + direct call.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "application/agent/lifecycle.hpp"
#include "application/conversation/paginate.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/conversations.hpp"
#include "backend/dto/agent_conversion.hpp"
#include "backend/dto/wire.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/work/conversation_log.hpp"
#include "json/json.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace {

using namespace kavo;

constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kConversation = "cccccccc-0000-4000-8000-000000000001";
constexpr std::size_t kTurns = 100'000;
constexpr std::size_t kSegments = 11;  // 10 archived, then the live log

struct Quiet : web_server::SecurityLogger {
  void log(web_server::SecurityLogEvent) override {}
};

struct World {
  std::string root;
  std::shared_ptr<backend::core::BackendCore> core;
  std::unique_ptr<web_server::ServerState> state;
  domain::Project project;
  domain::ConversationId conversation = domain::ConversationId::from_uuid(*Uuid::parse(kConversation));

  ~World() {
    state.reset();
    core->shutdown();
    std::filesystem::remove_all(root);
  }
};

void write_conversation(const World& w) {
  const std::string folder = w.project.root.text() + "/.kavoi/conversations/" + std::string(kConversation);
  std::filesystem::create_directories(folder);
  const std::size_t per = kTurns / kSegments + 1;
  std::size_t n = 0;
  for (std::size_t s = 0; s < kSegments; ++s) {
    const bool live = s + 1 == kSegments;
    std::ofstream out(folder + (live ? std::string("/log.jsonl") : fmt::format("/log.{}.jsonl", s + 1)));
    for (std::size_t i = 0; i < per && n < kTurns; ++i, ++n) {
      const domain::ConversationTurn t{domain::TurnId::new_random(),
                                       w.conversation,
                                       1700000000000u + n,
                                       domain::HumanInput{},
                                       n % 2 ? domain::TurnRole::Response : domain::TurnRole::Prompt,
                                       fmt::format("turn {} of the conversation, a sentence or so long", n)};
      out << json::write_compact(t) << "\n";
    }
  }
}

World& world() {
  static std::unique_ptr<World> slot;
  if (slot) return *slot;
  auto w = std::make_unique<World>();
  w->root = (std::filesystem::temp_directory_path() / ("kavo-bench-invoke-agents-" + std::to_string(::getpid())))
                .string();
  std::filesystem::create_directories(w->root + "/data");
  std::filesystem::create_directories(w->root + "/proj");
  backend::core::CoreSettings s;
  s.env.home = w->root + "/home";
  s.env.xdg_runtime_dir = w->root + "/run";
  s.env.tmpdir = w->root + "/tmp";
  s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
  w->core = std::shared_ptr<backend::core::BackendCore>(backend::core::BackendCore::build(w->root + "/data", s));
  w->project = *domain::Project::create(domain::ProjectId::from_uuid(*Uuid::parse(kProject)), "proj",
                                        *domain::ProjectPath::create(w->root + "/proj"), domain::RemoteLocal{}, 1);
  (void)w->core->ports->project_store->save_project(w->project);
  std::vector<domain::ManifestEntry> agents;
  for (int i = 0; i < 200; ++i) {
    domain::ManifestEntry e;
    e.agent_id = domain::AgentId::new_random();
    e.name = fmt::format("agent{}", i);
    e.md_path = "agents/" + e.name + ".md";
    e.profile_id = domain::ProfileId::new_random();
    agents.push_back(std::move(e));
  }
  (void)w->core->ports->agent_contexts->save_manifest(w->project, *domain::AgentManifest::create(1, std::move(agents)));
  write_conversation(*w);
  web_server::ServerConfig config;
  config.app_data_dir = w->root + "/data";
  w->state = std::make_unique<web_server::ServerState>(config, web_server::ServerCore::from(w->core),
                                                       std::make_shared<Quiet>());
  slot = std::move(w);
  return *slot;
}

void invoke_body(benchmark::State& state, const std::string& body) {
  World& w = world();
  for (auto _ : state) {
    auto r = web_server::invoke(body, *w.state, std::nullopt);
    if (r.status != 200) state.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_AgentsResolveProject(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(web_server::resolve_project_readonly(*w.core, kProject));
}
BENCHMARK(BM_AgentsResolveProject);

void BM_InvokeListAgents200(benchmark::State& state) {
  invoke_body(state, fmt::format(R"({{"command":"list_agents","args":{{"projectId":"{}"}}}})", kProject));
}
BENCHMARK(BM_InvokeListAgents200);

void BM_DirectListAgents200(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto agents = w.core->agents->list_agents->execute(w.project);
    if (!agents || agents->size() != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(backend::dto::remote_json(*agents));
  }
}
BENCHMARK(BM_DirectListAgents200);

void BM_InvokeConversationPage(benchmark::State& state) {
  invoke_body(state,
              fmt::format(R"({{"command":"read_conversation_page","args":{{"request":{{"projectId":"{}","conversationId":"{}"}}}}}})",
                          kProject, kConversation));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTurns));
}
BENCHMARK(BM_InvokeConversationPage)->Unit(benchmark::kMillisecond);

void BM_DirectConversationPage(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto page = w.core->conversations->read_conversation_page->execute(w.project.root.text(), w.conversation, 0,
                                                                       domain::PageCursor{});
    if (!page || page->turns.size() != 50) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(backend::dto::remote_json(backend::dto::turn_page_dto(std::move(*page))));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTurns));
}
BENCHMARK(BM_DirectConversationPage)->Unit(benchmark::kMillisecond);

}  // namespace
