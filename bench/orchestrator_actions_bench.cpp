// Three read commands of agents through `OrchestratorService::dispatch`,
// each beside the plain read and parse of the same files in the same run:
// `context.read` of a 64 KB CLAUDE.md (plain: the file read and its UTF-8
// checked), `memory.read` of a 500-note index (plain: the index file read
// and split into entries) and `workstate.read` of 64 entries (plain: the
// live state and the manifest read and parsed; the command also prunes,
// which rewrites the live state on every read). The first two should stay
// within 2x of their plain reads.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/context_guard.hpp"
#include "application/orchestrator/service.hpp"
#include "application/workstate/live.hpp"
#include "base/utf8.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/memory/index.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/fileguard/rw_file_guard.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/live_state.hpp"

namespace {

using namespace kavo;
using application::OrchestratorService;

// A memory index kept as one file of "slug\ttitle\thook" lines, read and
// parsed on every call, as a file-backed store would.
class IndexFileMemory final : public domain::MemoryStore {
 public:
  explicit IndexFileMemory(std::string path) : path_(std::move(path)) {}
  static std::vector<domain::MemoryIndexEntry> parse(const std::string& text) {
    std::vector<domain::MemoryIndexEntry> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string_view line(text.data() + at, end - at);
      const std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      out.push_back(domain::MemoryIndexEntry{
          *domain::MemorySlug::create(std::string(line.substr(0, t1))),
          std::string(line.substr(t1 + 1, t2 - t1 - 1)), std::string(line.substr(t2 + 1)),
          domain::MemoryType::Project});
      at = end + 1;
    }
    return out;
  }
  Result<domain::MemoryIndex, domain::MemoryError> read_index(const domain::ProjectPath&) override {
    auto text = fs_.read(path_);
    if (!text) return std::unexpected(domain::MemoryError::Io{text.error().message()});
    return domain::MemoryIndex::of(parse(*text));
  }
  Result<std::vector<domain::Memory>, domain::MemoryError> list(
      const domain::ProjectPath&) override {
    return std::vector<domain::Memory>{};
  }
  Result<domain::Memory, domain::MemoryError> get(const domain::ProjectPath&,
                                                  const domain::MemorySlug&) override {
    return std::unexpected(domain::MemoryError::NotFound{});
  }
  Result<void, domain::MemoryError> save(const domain::ProjectPath&,
                                         const domain::Memory&) override {
    return {};
  }
  Result<void, domain::MemoryError> delete_(const domain::ProjectPath&,
                                            const domain::MemorySlug&) override {
    return {};
  }
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath&, const domain::MemorySlug&) override {
    return std::vector<domain::MemoryLink>{};
  }

 private:
  std::string path_;
  infrastructure::LocalFileSystem fs_;
};

class LeanReader final : public application::LiveStateReadProvider {
 public:
  std::shared_ptr<application::GetLiveStateLean> live_state_lean_for(
      std::string_view root) override {
    return std::make_shared<application::GetLiveStateLean>(application::GetLiveStateLeanPorts{
        std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root),
        std::make_shared<infrastructure::SystemClock>()});
  }
};

struct Bench {
  std::string root;
  std::shared_ptr<infrastructure::LocalFileSystem> files =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(files);
  domain::Project project;
  std::unique_ptr<OrchestratorService> service;

  Bench() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(root + "/.kavoi");
    project.id = domain::ProjectId::new_random();
    project.name = "bench";
    project.root = *domain::ProjectPath::create(root);

    std::string context;
    while (context.size() < 64 * 1024)
      context += "- Keep every public function documented; prefer small classes. \u00e9t\u00e9\n";
    (void)files->write(root + "/CLAUDE.md", context);

    std::string index;
    for (int i = 0; i < 500; ++i)
      index += fmt::format("note-{}\tNote {}\tWhen to reach for note {} and why\n", i, i, i);
    (void)files->write(root + "/.kavoi/MEMORY.index", index);

    domain::AgentManifest manifest;
    infrastructure::store::live_state::FsLiveStateStore live(root);
    const auto now = infrastructure::SystemClock().now_millis();
    for (int i = 0; i < 64; ++i) {
      domain::ManifestEntry entry;
      entry.agent_id = domain::AgentId::new_random();
      entry.name = fmt::format("agent-{}", i);
      entry.md_path = fmt::format("agents/agent-{}.md", i);
      entry.profile_id = domain::ProfileId::new_random();
      manifest.agents.push_back(entry);
      auto e = domain::LiveEntry::create(entry.agent_id, std::nullopt,
                                         fmt::format("working on item {}", i),
                                         domain::WorkStatus::Working, "step 3 of 9", std::nullopt,
                                         static_cast<std::uint64_t>(now + i));
      (void)live.upsert(*e);
    }
    (void)contexts->save_manifest(project, manifest);

    auto guard = std::make_shared<infrastructure::RwFileGuard>();
    auto memory = std::make_shared<IndexFileMemory>(root + "/.kavoi/MEMORY.index");
    service =
        std::make_unique<OrchestratorService>(application::OrchestratorServicePorts{
            .create_agent_from_scratch = nullptr,
            .launch_agent = nullptr,
            .list_agents =
                std::make_shared<application::ListAgents>(application::ListAgentsPorts{contexts}),
            .close_terminal = nullptr,
            .update_agent_context = nullptr,
            .create_skill = nullptr,
            .profiles = nullptr,
            .terminal_sessions = nullptr,
            .context_guard =
                application::ContextGuardUseCases{
                    std::make_shared<application::ReadContext>(
                        application::ReadContextPorts{guard, contexts, files}),
                    std::make_shared<application::ProposeContext>(application::ProposeContextPorts{
                        guard, contexts, files, std::make_shared<infrastructure::SystemClock>()}),
                    std::make_shared<application::ReadMemory>(
                        application::ReadMemoryPorts{guard, memory}),
                    std::make_shared<application::WriteMemory>(
                        application::WriteMemoryPorts{guard, memory})},
            .live_state_read = std::make_shared<LeanReader>(),
        });
  }
  ~Bench() { std::filesystem::remove_all(root); }
};

Bench& bench() {
  static Bench b;
  return b;
}

void dispatch(benchmark::State& state, domain::OrchestratorCommand command) {
  Bench& b = bench();
  for (auto _ : state) {
    auto outcome = b.service->dispatch(b.project, command);
    if (!outcome) state.SkipWithError(outcome.error().message().c_str());
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_ContextReadDispatch64K(benchmark::State& state) {
  dispatch(state, domain::OrchestratorCommand{domain::OrchestratorCommand::ContextRead{}});
}
BENCHMARK(BM_ContextReadDispatch64K);

void BM_ContextReadPlain64K(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto text = b.files->read(b.root + "/CLAUDE.md");
    bool valid = true;
    for (std::size_t i = 0; valid && i < text->size();) {
      const auto n = utf8_sequence_length(
          reinterpret_cast<const unsigned char*>(text->data()) + i, text->size() - i);
      valid = n != 0;
      i += n;
    }
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ContextReadPlain64K);

void BM_MemoryIndexDispatch500(benchmark::State& state) {
  dispatch(state, domain::OrchestratorCommand{domain::OrchestratorCommand::MemoryRead{}});
}
BENCHMARK(BM_MemoryIndexDispatch500);

void BM_MemoryIndexPlain500(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto entries = IndexFileMemory::parse(*b.files->read(b.root + "/.kavoi/MEMORY.index"));
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_MemoryIndexPlain500);

void BM_WorkstateReadDispatch64(benchmark::State& state) {
  dispatch(state, domain::OrchestratorCommand{domain::OrchestratorCommand::WorkstateRead{}});
}
BENCHMARK(BM_WorkstateReadDispatch64);

void BM_WorkstatePlain64(benchmark::State& state) {
  Bench& b = bench();
  infrastructure::store::live_state::FsLiveStateStore live(b.root);
  for (auto _ : state) {
    auto entries = live.load();
    auto manifest = b.contexts->load_manifest(b.project);
    benchmark::DoNotOptimize(entries);
    benchmark::DoNotOptimize(manifest);
  }
}
BENCHMARK(BM_WorkstatePlain64);

}  // namespace
