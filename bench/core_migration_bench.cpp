// The run-folder migration, which runs before every agent launch, over a
// project of 100 up-to-date agents (50 Claude, 50 Codex), beside reading
// the same files plainly in the same run: it should cost within 3x the
// bare reads (plus the manifest and profiles), and write nothing.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "application/agent/catalogue.hpp"
#include "backend/core/migration.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/profile.hpp"

namespace {

using namespace kavo;

struct Project100 {
  std::string root;
  domain::Project project;
  std::shared_ptr<infrastructure::LocalFileSystem> fs =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  std::shared_ptr<infrastructure::store::profile::FsProfileStore> profiles;
  application::ListAgents list_agents{{contexts}};
  std::optional<application::ListProfiles> list_profiles;
  backend::core::RuntimeFor runtime_for = [](const domain::Project&, domain::AgentId agent) {
    return std::optional<domain::McpRuntime>(domain::McpRuntime{
        "/opt/kavo/kavo", "/run/user/1000/kavo-mcp/0123.sock", "0123", fmt::format("{}", agent)});
  };
  std::vector<std::string> files;

  Project100() {
    root = (std::filesystem::temp_directory_path() / "kavo-bench-core-migration").string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/data");
    profiles = std::make_shared<infrastructure::store::profile::FsProfileStore>(root + "/data", fs);
    for (auto& p : application::reference_profiles()) (void)profiles->save(p);
    list_profiles.emplace(application::ListProfilesPorts{profiles});
    project =
        *domain::Project::create(domain::ProjectId::new_random(), "bench",
                                 *domain::ProjectPath::create(root), domain::RemoteLocal{}, 0);
    domain::AgentManifest manifest;
    for (int i = 0; i < 100; ++i) {
      domain::ManifestEntry e;
      e.agent_id = domain::AgentId::new_random();
      e.name = fmt::format("Agent {}", i);
      e.md_path = fmt::format("agents/agent-{}.md", i);
      const bool claude = i % 2 == 0;
      e.profile_id = application::reference_profile_id(claude ? "claude" : "codex");
      manifest.agents.push_back(e);
      const std::string run = fmt::format("{}/.kavoi/run/{}", root, e.agent_id);
      std::filesystem::create_directories(run);
      if (claude) {
        files.push_back(run + "/.claude/settings.local.json");
        files.push_back(run + "/.mcp.json");
      } else {
        files.push_back(run + "/.codex/config.toml");
      }
    }
    (void)contexts->save_manifest(project, manifest);
    // Three runs bring every file to its stable text.
    for (int i = 0; i < 3; ++i) migrate();
  }
  ~Project100() { std::filesystem::remove_all(root); }

  void migrate() {
    backend::core::migrate_run_dirs(project, list_agents, *list_profiles, runtime_for);
  }
};

Project100& fixture() {
  static Project100 p;
  return p;
}

void BM_MigrateUpToDateRunFolders(benchmark::State& state) {
  auto& p = fixture();
  const auto before = std::filesystem::last_write_time(p.files.front());
  for (auto _ : state) p.migrate();
  if (std::filesystem::last_write_time(p.files.front()) != before)
    state.SkipWithError("an up-to-date file was written");
}
BENCHMARK(BM_MigrateUpToDateRunFolders)->Unit(benchmark::kMicrosecond);

void BM_ReadTheSameFilesPlainly(benchmark::State& state) {
  auto& p = fixture();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& f : p.files) {
      std::ifstream in(f, std::ios::binary);
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      total += text.size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadTheSameFilesPlainly)->Unit(benchmark::kMicrosecond);

}  // namespace
