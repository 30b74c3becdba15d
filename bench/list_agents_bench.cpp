// ListAgents over a project of 200 agents, beside reading and parsing its
// agents.json alone: the listing runs on every ask, so it should cost no
// more than 1.5x the bare read and parse (one read, one parse, one check
// per entry).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "application/agent/lifecycle.hpp"
#include "domain/agent/manifest.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;

struct Project200 {
  std::string root;
  domain::Project project;

  Project200() {
    root = (std::filesystem::temp_directory_path() / "kavo-bench-list-agents").string();
    std::filesystem::create_directories(root + "/.kavoi");
    domain::AgentManifest manifest;
    for (int i = 0; i < 200; ++i) {
      domain::ManifestEntry e;
      e.agent_id = domain::AgentId::new_random();
      e.name = "Agent " + std::to_string(i);
      e.md_path = "agents/agent-" + std::to_string(i) + ".md";
      e.profile_id = domain::ProfileId::new_random();
      if (i % 2) {
        e.template_id = domain::TemplateId::new_random();
        e.synced_template_version = 3;
        e.synchronized = true;
      }
      manifest.agents.push_back(std::move(e));
    }
    std::ofstream(root + "/.kavoi/agents.json") << json::write(manifest) << "\n";
    project.id = domain::ProjectId::new_random();
    project.name = "bench";
    project.root = *domain::ProjectPath::create(root);
  }
  ~Project200() { std::filesystem::remove_all(root); }
};

const Project200& project200() {
  static const Project200 p;
  return p;
}

void BM_ListAgents200(benchmark::State& state) {
  const auto& p = project200();
  application::ListAgents list({std::make_shared<infrastructure::store::context::KavoiContextStore>(
      std::make_shared<infrastructure::LocalFileSystem>())});
  for (auto _ : state) {
    auto agents = list.execute(p.project);
    if (!agents || agents->size() != 200) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(agents);
  }
}
BENCHMARK(BM_ListAgents200);

// The baseline: the document read and parsed into the manifest, nothing
// more.
void BM_ReadAndParseAgentsJson200(benchmark::State& state) {
  const auto& p = project200();
  for (auto _ : state) {
    std::ifstream in(p.root + "/.kavoi/agents.json", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto manifest = json::read<domain::AgentManifest>(bytes.str());
    if (!manifest || manifest->agents.size() != 200) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(manifest);
  }
}
BENCHMARK(BM_ReadAndParseAgentsJson200);

}  // namespace
