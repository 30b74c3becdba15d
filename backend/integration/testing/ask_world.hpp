// A project in a temporary folder with real stores, the real input
// mediator and mailbox, the real registries and the real LaunchAgent,
// whose structured sessions are in-process and run a script per agent:
// a script may ask other agents (a nested dispatch), hold its turn until
// released or stopped, or fail. For the orchestrator's end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/orchestrator/bookkeeping.hpp"
#include "application/orchestrator/service.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_agent_runtime.hpp"
#include "application/testing/fake_memory_recall.hpp"
#include "application/testing/fake_pty.hpp"
#include "application/testing/fake_skill_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "application/workstate/live.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/work/mailbox.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/conversation_log/handoff.hpp"
#include "infrastructure/conversation_log/log.hpp"
#include "infrastructure/conversation_log/summarizer.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application::ask_world {

using domain::ReplyEvent;

// What one turn of an agent does with its prompt; `stop` fires when the
// asker gives the turn up.
using Script = std::function<Result<std::vector<ReplyEvent>, domain::AgentSessionError>(
    std::string_view prompt, std::stop_token stop)>;

class ScriptedSession final : public domain::AgentSession {
 public:
  explicit ScriptedSession(Script script) : script_(std::move(script)) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override {
    return send_until_stopped(prompt, nullptr, {});
  }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_until_stopped(
      std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap,
      std::stop_token stop) override {
    // A shut-down session ends its turn as a killed program would.
    std::stop_source either;
    std::stop_callback from_asker(stop, [&] { either.request_stop(); });
    std::stop_callback from_shutdown(down_.get_token(), [&] { either.request_stop(); });
    auto events = script_(prompt, either.get_token());
    if (tap) tap->close();
    if (!events) return std::unexpected(std::move(events.error()));
    return std::make_unique<Events>(std::move(*events));
  }
  Result<void, domain::AgentSessionError> shutdown() override {
    down_.request_stop();
    return {};
  }

 private:
  struct Events final : domain::ReplyStream {
    explicit Events(std::vector<ReplyEvent> e) : events(std::move(e)) {}
    std::optional<ReplyEvent> next() override {
      if (at >= events.size()) return std::nullopt;
      return events[at++];
    }
    std::vector<ReplyEvent> events;
    std::size_t at = 0;
  };
  domain::SessionId id_ = domain::SessionId::new_random();
  Script script_;
  std::stop_source down_;
};

// Starts a ScriptedSession with the script of the launched agent (the
// launch names it by its id).
class ScriptedFactory final : public domain::AgentSessionFactory {
 public:
  bool supports(const domain::AgentProfile& p) override { return p.structured_adapter.has_value(); }
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile&, const domain::PreparedContext&, std::string_view,
      const domain::SessionPlan&, std::optional<std::string> agent_name, const domain::EnvPairs&,
      const std::optional<domain::SandboxPlan>&,
      const std::optional<domain::StructuredProviderLaunchPolicy>&) override {
    std::lock_guard lock(mutex);
    ++starts;
    auto it = scripts.find(agent_name.value_or(""));
    if (it == scripts.end()) return std::unexpected(domain::AgentSessionError::Start{"no script"});
    return std::make_unique<ScriptedSession>(it->second);
  }
  std::mutex mutex;
  std::map<std::string, Script> scripts;
  int starts = 0;
};

class LiveStates final : public LiveStateProvider {
 public:
  explicit LiveStates(std::shared_ptr<domain::Clock> clock) : clock_(std::move(clock)) {}
  std::shared_ptr<UpdateLiveState> live_state_for(std::string_view root) override {
    return std::make_shared<UpdateLiveState>(UpdateLiveStatePorts{
        std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root), clock_});
  }

 private:
  std::shared_ptr<domain::Clock> clock_;
};

class TurnRecorders final : public RecordTurnProvider {
 public:
  std::shared_ptr<RecordTurn> record_turn_for(std::string_view root) override {
    return std::make_shared<RecordTurn>(
        RecordTurnPorts{std::make_shared<infrastructure::FsConversationLog>(root),
                        std::make_shared<infrastructure::FsHandoffStore>(root),
                        std::make_shared<infrastructure::HeuristicHandoffSummarizer>()});
  }
};

struct World {
  infrastructure::testing::TempDir dir;
  std::string root = dir / "proj";
  std::shared_ptr<infrastructure::LocalFileSystem> files =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(files);
  std::shared_ptr<infrastructure::store::profile::FsProfileStore> profiles =
      std::make_shared<infrastructure::store::profile::FsProfileStore>(dir / "data", files);
  std::shared_ptr<TerminalSessions> terminals = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<testing::RecordingEventBus> bus = std::make_shared<testing::RecordingEventBus>();
  std::shared_ptr<infrastructure::InMemoryMailbox> mailbox =
      std::make_shared<infrastructure::InMemoryMailbox>();
  std::shared_ptr<infrastructure::MediatedInbox> inbox = infrastructure::MediatedInbox::with_pty(
      mailbox, std::make_shared<infrastructure::SystemMillisClock>(),
      std::make_shared<testing::FakePty>());
  std::shared_ptr<domain::Clock> clock = std::make_shared<infrastructure::SystemClock>();
  std::shared_ptr<infrastructure::store::FsBackgroundTaskStore> tasks =
      std::make_shared<infrastructure::store::FsBackgroundTaskStore>(root);
  std::shared_ptr<ScriptedFactory> factory = std::make_shared<ScriptedFactory>();
  domain::Project project;
  domain::AgentProfile profile;
  std::map<std::string, domain::AgentId> ids;
  std::shared_ptr<OrchestratorService> service;

  // Agents named as given, each with a structured profile.
  explicit World(const std::vector<std::string>& names,
                 std::optional<std::uint32_t> turn_timeout_ms = std::nullopt) {
    std::filesystem::create_directories(root);
    project = testing::project_at(root);
    profile.id = domain::ProfileId::new_random();
    profile.name = "scripted";
    profile.command = "scripted";
    profile.context_injection.value = domain::ContextInjection::ConventionFile{"CLAUDE.md"};
    profile.cwd_template = "{agentRunDir}";
    profile.structured_adapter = domain::StructuredAdapter::Claude;
    if (turn_timeout_ms) profile.liveness = domain::LivenessStrategy{std::nullopt, turn_timeout_ms};
    EXPECT_TRUE(profiles->save(profile));
    domain::AgentManifest manifest;
    for (const std::string& name : names) {
      const domain::AgentId id = domain::AgentId::new_random();
      ids[name] = id;
      domain::ManifestEntry entry = testing::agent_entry(id, name);
      entry.profile_id = profile.id;
      manifest.agents.push_back(entry);
    }
    EXPECT_TRUE(contexts->save_manifest(project, manifest));
    for (const auto& [name, id] : ids) EXPECT_TRUE(contexts->write_context(project, id, "# x\n"));

    LaunchAgentPorts ports{contexts,
                           profiles,
                           std::make_shared<testing::FakeAgentRuntime>(),
                           files,
                           std::make_shared<testing::FakePty>(),
                           std::make_shared<testing::FakeSkillStore>(),
                           terminals,
                           bus,
                           std::make_shared<infrastructure::UuidGenerator>(),
                           std::make_shared<testing::FakeMemoryRecall>(),
                           nullptr,
                           nullptr};
    auto launch = std::make_shared<LaunchAgent>(
        LaunchAgent(ports, true).with_structured(factory, structured));
    service = std::make_shared<OrchestratorService>(OrchestratorServicePorts{
        .create_agent_from_scratch = nullptr,
        .launch_agent = launch,
        .list_agents = std::make_shared<ListAgents>(ListAgentsPorts{contexts}),
        .close_terminal = nullptr,
        .update_agent_context = nullptr,
        .create_skill = nullptr,
        .profiles = profiles,
        .terminal_sessions = terminals,
        .input_mediator = inbox,
        .mailbox = mailbox,
        .events = bus,
        .record_turn = std::make_shared<TurnRecorders>(),
        .clock = clock,
        .structured = structured,
        .live_state = std::make_shared<LiveStates>(clock),
        .background_tasks = tasks,
    });
  }

  void script(const std::string& name, Script s) {
    std::lock_guard lock(factory->mutex);
    factory->scripts[ids.at(name).to_string()] = std::move(s);
  }

  domain::OrchestratorCommand ask(const std::string& target, std::string task,
                                  std::optional<std::string> from = std::nullopt) {
    std::optional<domain::AgentId> requester;
    if (from) requester = ids.at(*from);
    return domain::OrchestratorCommand{
        domain::OrchestratorCommand::AgentMessage{target, std::move(task), requester}};
  }

  // Nothing of an ask is left: no ticket, no busy turn, no wait, no held
  // turn lock, no open task.
  void expect_nothing_left(const char* where) {
    for (const auto& [name, id] : ids) {
      const domain::RuntimeAgentKey key{project.id, id};
      EXPECT_EQ(mailbox->pending(key), 0u) << where << " " << name;
      EXPECT_TRUE(std::holds_alternative<domain::AgentIdle>(inbox->busy_state(key)))
          << where << " " << name;
      EXPECT_TRUE(service->active_wait_dependencies(id).empty()) << where << " " << name;
      EXPECT_FALSE(service->ask_lock_for(id)->is_held()) << where << " " << name;
      auto open = tasks->list_open_for_agent(id);
      ASSERT_TRUE(open.has_value());
      EXPECT_TRUE(open->empty()) << where << " " << name;
    }
  }
};

// Blocks until `stop` fires; then the turn ends as stopped.
inline Result<std::vector<ReplyEvent>, domain::AgentSessionError> hold(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, stop, [] { return false; });
  return std::unexpected(domain::AgentSessionError::Io{std::string(domain::kTurnStopped)});
}

inline Result<std::vector<ReplyEvent>, domain::AgentSessionError> final_of(std::string text) {
  return std::vector<ReplyEvent>{ReplyEvent::Progress{}, ReplyEvent::Final{std::move(text)}};
}

}  // namespace kavo::application::ask_world
