// A launch from `execute` to the agent program's first output byte, beside
// `PtyPort::spawn` of the same program to its first byte, in the same run.
// Each iteration kills and unregisters its session. The project lives on
// tmpfs (/dev/shm) or on disk (/var/tmp), where the stores' fsyncs count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/terminal/registry.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/memory_recall.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/skill.hpp"

namespace {

using namespace kavo;

class NoRecall final : public domain::MemoryRecall {
 public:
  Result<domain::MemoryIndex, domain::MemoryError> recall(const domain::ProjectPath&,
                                                          const domain::RecallQuery&) override {
    return domain::MemoryIndex();
  }
};

class DropEvents final : public domain::EventBus {
 public:
  void publish(domain::DomainEvent) override {}
  std::unique_ptr<domain::EventStream> subscribe() override { return nullptr; }
};

// Prints one byte, then waits for its terminal to go away.
domain::AgentProfile program_profile() {
  domain::AgentProfile p;
  p.id = domain::ProfileId::new_random();
  p.name = "bench";
  p.command = "sh";
  p.args = {"-c", "printf r; exec cat"};
  p.context_injection.value = domain::ContextInjection::Env{"AGENT_CONTEXT"};
  p.cwd_template = "{agentRunDir}";
  return p;
}

void wait_first_byte(domain::PtyPort& pty, domain::SessionId id) {
  auto stream = pty.subscribe_output(id);
  auto scroll = pty.scrollback(id);
  if (!stream || !scroll) return;
  if (!scroll->empty()) return;
  (void)(*stream)->next();
}

struct Project {
  explicit Project(const char* base) {
    char tmpl[] = "kavo-launch-bench-XXXXXX";
    dir = std::string(base) + "/" + tmpl;
    dir = ::mkdtemp(dir.data()) ? dir : std::string();
  }
  ~Project() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

void BM_LaunchToFirstByte(benchmark::State& state, const char* base) {
  Project tmp(base);
  auto files = std::make_shared<infrastructure::LocalFileSystem>();
  auto contexts = std::make_shared<infrastructure::store::context::KavoiContextStore>(files);
  auto profiles =
      std::make_shared<infrastructure::store::profile::FsProfileStore>(tmp.dir + "/data", files);
  std::shared_ptr<domain::PtyPort> pty = infrastructure::PtyAdapter::create();
  auto terminals = std::make_shared<application::TerminalSessions>();
  const domain::AgentProfile profile = program_profile();
  (void)profiles->save(profile);
  domain::Project project;
  project.id = domain::ProjectId::new_random();
  project.name = "bench";
  project.root = *domain::ProjectPath::create(tmp.dir + "/proj");
  const domain::AgentId agent = domain::AgentId::new_random();
  domain::ManifestEntry entry;
  entry.agent_id = agent;
  entry.name = "dev";
  entry.md_path = "agents/dev.md";
  entry.profile_id = profile.id;
  domain::AgentManifest manifest;
  manifest.agents = {entry};
  (void)contexts->save_manifest(project, manifest);
  (void)contexts->write_context(project, agent, "# Dev\n");
  application::LaunchAgent launch(
      application::LaunchAgentPorts{
          contexts, profiles,
          std::make_shared<infrastructure::CliAgentRuntime>(
              std::make_shared<infrastructure::LocalProcessSpawner>()),
          files, pty,
          std::make_shared<infrastructure::store::skill::FsSkillStore>(tmp.dir + "/data", files),
          terminals, std::make_shared<DropEvents>(),
          std::make_shared<infrastructure::UuidGenerator>(), std::make_shared<NoRecall>(), nullptr,
          nullptr},
      false);
  for (auto _ : state) {
    auto out = launch.execute(application::LaunchAgentInput{project, agent, std::nullopt, 24, 80,
                                                            std::nullopt, std::nullopt, false});
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    wait_first_byte(*pty, out->session.id);
    state.PauseTiming();
    terminals->remove(out->session.id);
    (void)pty->kill(out->session.id);
    state.ResumeTiming();
  }
}

void BM_SpawnToFirstByte(benchmark::State& state) {
  std::shared_ptr<domain::PtyPort> pty = infrastructure::PtyAdapter::create();
  const domain::AgentProfile profile = program_profile();
  domain::SpawnSpec spec;
  spec.program = profile.command;
  spec.args = profile.args;
  spec.cwd = "/tmp";
  for (auto _ : state) {
    auto id = pty->spawn(spec, 24, 80);
    if (!id) {
      state.SkipWithError(id.error().message().c_str());
      break;
    }
    wait_first_byte(*pty, *id);
    state.PauseTiming();
    (void)pty->kill(*id);
    state.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(BM_LaunchToFirstByte, tmpfs, "/dev/shm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LaunchToFirstByte, disk, "/var/tmp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnToFirstByte)->Unit(benchmark::kMillisecond);

}  // namespace
