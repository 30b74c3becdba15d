// An ask to an in-process agent that answers at once, from dispatch to
// outcome, beside a bare condition-variable hand-off between two threads
// (the least an ask's turn thread costs). The goal: the ask's overhead
// over the hand-off stays under 5 ms with its stores in memory. The same
// ask over the real file stores is reported beside them.
//
//   kavo_bench --benchmark_filter=Orchestrator
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/bookkeeping.hpp"
#include "application/orchestrator/service.hpp"
#include "application/terminal/registry.hpp"
#include "application/workstate/live.hpp"
#include "diag/capture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/conversation_log/handoff.hpp"
#include "infrastructure/conversation_log/log.hpp"
#include "infrastructure/conversation_log/summarizer.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/store/live_state.hpp"

namespace {

using namespace kavo;

class Manifest final : public domain::AgentContextStore {
 public:
  explicit Manifest(domain::AgentManifest m) : manifest_(std::move(m)) {}
  domain::StoreResult<std::string> read_context(const domain::Project&, domain::AgentId) override {
    return std::string();
  }
  domain::StoreResult<void> write_context(const domain::Project&, domain::AgentId,
                                          std::string_view) override {
    return {};
  }
  domain::StoreResult<domain::AgentManifest> load_manifest(const domain::Project&) override {
    return manifest_;
  }
  domain::StoreResult<void> save_manifest(const domain::Project&,
                                          const domain::AgentManifest&) override {
    return {};
  }

 private:
  domain::AgentManifest manifest_;
};

class Profiles final : public domain::ProfileStore {
 public:
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override {
    return std::vector<domain::AgentProfile>{};
  }
  domain::StoreResult<void> save(const domain::AgentProfile&) override { return {}; }
  domain::StoreResult<void> delete_(domain::ProfileId) override { return {}; }
  domain::StoreResult<bool> is_configured() override { return true; }
  domain::StoreResult<void> mark_configured() override { return {}; }
};

class Tasks final : public domain::BackgroundTaskStore {
 public:
  using R = domain::BackgroundTaskPortError;
  Result<void, R> create(const domain::BackgroundTask& t) override {
    std::lock_guard lock(mutex_);
    tasks_.insert_or_assign(t.id, t);
    return {};
  }
  Result<std::optional<domain::BackgroundTask>, R> get(domain::TaskId id) override {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return std::optional<domain::BackgroundTask>();
    return std::optional<domain::BackgroundTask>(it->second);
  }
  Result<void, R> save(const domain::BackgroundTask& t) override {
    std::lock_guard lock(mutex_);
    tasks_.erase(t.id);  // finished: nothing keeps it
    return {};
  }
  Result<std::vector<domain::BackgroundTask>, R> list_open_for_agent(domain::AgentId) override {
    return std::vector<domain::BackgroundTask>{};
  }
  Result<std::vector<domain::BackgroundTask>, R> list_undelivered_completions() override {
    return std::vector<domain::BackgroundTask>{};
  }
  Result<void, R> mark_completion_delivered(domain::TaskId) override { return {}; }
  Result<std::vector<domain::BackgroundTask>, R> list_for_project(domain::ProjectId) override {
    return std::vector<domain::BackgroundTask>{};
  }

 private:
  std::mutex mutex_;
  std::map<domain::TaskId, domain::BackgroundTask> tasks_;
};

class Instant final : public domain::AgentSession {
 public:
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::make_unique<Final>();
  }
  Result<void, domain::AgentSessionError> shutdown() override { return {}; }

 private:
  struct Final final : domain::ReplyStream {
    std::optional<domain::ReplyEvent> next() override {
      if (done) return std::nullopt;
      done = true;
      return domain::ReplyEvent(domain::ReplyEvent::Final{"pong"});
    }
    bool done = false;
  };
  domain::SessionId id_ = domain::SessionId::new_random();
};

class LiveStates final : public application::LiveStateProvider {
 public:
  explicit LiveStates(std::shared_ptr<domain::Clock> clock) : clock_(std::move(clock)) {}
  std::shared_ptr<application::UpdateLiveState> live_state_for(std::string_view root) override {
    return std::make_shared<application::UpdateLiveState>(application::UpdateLiveStatePorts{
        std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root), clock_});
  }
  std::shared_ptr<domain::Clock> clock_;
};

class Recorders final : public application::RecordTurnProvider {
 public:
  std::shared_ptr<application::RecordTurn> record_turn_for(std::string_view root) override {
    return std::make_shared<application::RecordTurn>(application::RecordTurnPorts{
        std::make_shared<infrastructure::FsConversationLog>(root),
        std::make_shared<infrastructure::FsHandoffStore>(root),
        std::make_shared<infrastructure::HeuristicHandoffSummarizer>()});
  }
};

struct Setup {
  std::string root;
  domain::Project project;
  domain::AgentId target = domain::AgentId::new_random();
  std::shared_ptr<application::OrchestratorService> service;

  explicit Setup(bool files) {
    root = (std::filesystem::temp_directory_path() /
            (files ? "kavo-bench-ask-files" : "kavo-bench-ask-memory"))
               .string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    project.id = domain::ProjectId::new_random();
    project.root = *domain::ProjectPath::create(root);
    domain::AgentManifest manifest;
    domain::ManifestEntry e;
    e.agent_id = target;
    e.name = "pong";
    e.md_path = "agents/pong.md";
    e.profile_id = domain::ProfileId::new_random();
    manifest.agents = {e};
    auto structured = std::make_shared<application::StructuredSessions>();
    structured->insert_in_project(project.id, std::make_shared<Instant>(), target,
                                  domain::NodeId::new_random());
    auto mailbox = std::make_shared<infrastructure::InMemoryMailbox>();
    std::shared_ptr<infrastructure::MediatedInbox> inbox = infrastructure::MediatedInbox::with_pty(
        mailbox, std::make_shared<infrastructure::SystemMillisClock>(), nullptr);
    auto clock = std::make_shared<infrastructure::SystemClock>();
    auto terminals = std::make_shared<application::TerminalSessions>();
    application::OrchestratorServicePorts ports{
        .create_agent_from_scratch = nullptr,
        .launch_agent = nullptr,
        .list_agents = std::make_shared<application::ListAgents>(
            application::ListAgentsPorts{std::make_shared<Manifest>(manifest)}),
        .close_terminal = nullptr,
        .update_agent_context = nullptr,
        .create_skill = nullptr,
        .profiles = std::make_shared<Profiles>(),
        .terminal_sessions = terminals,
        .input_mediator = inbox,
        .mailbox = mailbox,
        .events = std::make_shared<infrastructure::AsyncBroadcastEventBus>(),
        .clock = clock,
        .structured = structured,
    };
    if (files) {
      ports.record_turn = std::make_shared<Recorders>();
      ports.live_state = std::make_shared<LiveStates>(clock);
      ports.background_tasks = std::make_shared<infrastructure::store::FsBackgroundTaskStore>(root);
    } else {
      ports.background_tasks = std::make_shared<Tasks>();
    }
    service = std::make_shared<application::OrchestratorService>(std::move(ports));
  }
  ~Setup() { std::filesystem::remove_all(root); }

  void ask() {
    auto outcome = service->dispatch(
        project, domain::OrchestratorCommand{
                     domain::OrchestratorCommand::AgentMessage{"pong", "ping", std::nullopt}});
    if (!outcome) std::fprintf(stderr, "ask failed: %s\n", outcome.error().message().c_str());
    benchmark::DoNotOptimize(outcome);
  }
};

// Ping-pong through a condition variable to a thread started for the
// turn: what the ask's own thread hand-off cannot go below.
void hand_off() {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_one();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  t.join();
}

void BM_OrchestratorHandOff(benchmark::State& state) {
  for (auto _ : state) hand_off();
}

void run_ask(benchmark::State& state, bool files) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  Setup setup(files);
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) setup.ask();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
      static_cast<double>(state.iterations());
  // The hand-off of the same run, measured here so both share the load.
  const auto h0 = std::chrono::steady_clock::now();
  constexpr int kHandOffs = 200;
  for (int i = 0; i < kHandOffs; ++i) hand_off();
  const double hand_off_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - h0).count() /
      kHandOffs;
  state.counters["overhead_ms"] = (ns - hand_off_ns) / 1e6;
  state.counters["ratio_to_hand_off"] = ns / hand_off_ns;
}

void BM_OrchestratorAskMemoryStores(benchmark::State& state) { run_ask(state, false); }
void BM_OrchestratorAskFileStores(benchmark::State& state) { run_ask(state, true); }

BENCHMARK(BM_OrchestratorHandOff);
BENCHMARK(BM_OrchestratorAskMemoryStores)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrchestratorAskFileStores)->Unit(benchmark::kMicrosecond);

}  // namespace
