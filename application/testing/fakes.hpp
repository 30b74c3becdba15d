// In-memory stand-ins for the ports the application use cases hold, for
// their tests. Each keeps what it was asked, answers from what the test
// gave it, and fails when told to. Safe from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/conversation/providers.hpp"
#include "application/workstate/actions.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/device.hpp"
#include "domain/layout/workspace.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_queue_snapshot.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/live_state_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/project.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/live_state.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application::testing {

// Terminals that run nothing: each spawn answers the next id.
class FakePty final : public domain::PtyPort {
 public:
  Result<domain::SessionId, domain::PtyError> spawn(const domain::SpawnSpec& spec,
                                                    std::uint16_t rows,
                                                    std::uint16_t cols) override;
  Result<void, domain::PtyError> write(domain::SessionId id,
                                       std::span<const std::uint8_t> bytes) override;
  Result<void, domain::PtyError> resize(domain::SessionId id, std::uint16_t rows,
                                        std::uint16_t cols) override;
  Result<std::unique_ptr<domain::Stream<domain::ByteChunk>>, domain::PtyError> subscribe_output(
      domain::SessionId id) override;
  Result<domain::ByteChunk, domain::PtyError> scrollback(domain::SessionId id) override;
  Result<domain::ExitStatus, domain::PtyError> wait(domain::SessionId id) override;
  Result<std::optional<domain::ExitStatus>, domain::PtyError> try_wait(
      domain::SessionId id) override;
  Result<domain::ExitStatus, domain::PtyError> kill(domain::SessionId id) override;

  // What the next failing call of that kind answers.
  std::optional<domain::PtyError> fail_spawn, fail_write, fail_resize, fail_kill;

  struct Spawned {
    domain::SpawnSpec spec;
    std::uint16_t rows = 0, cols = 0;
  };
  std::vector<Spawned> spawned() const;
  std::vector<std::pair<domain::SessionId, std::vector<std::uint8_t>>> writes() const;
  std::vector<std::tuple<domain::SessionId, std::uint16_t, std::uint16_t>> resizes() const;
  std::vector<domain::SessionId> kills() const;
  bool alive(domain::SessionId id) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::vector<Spawned> spawned_;
  std::vector<domain::SessionId> alive_;
  std::vector<std::pair<domain::SessionId, std::vector<std::uint8_t>>> writes_;
  std::vector<std::tuple<domain::SessionId, std::uint16_t, std::uint16_t>> resizes_;
  std::vector<domain::SessionId> kills_;
};

class FakeAgentSession final : public domain::AgentSession {
 public:
  explicit FakeAgentSession(domain::SessionId id, std::optional<std::string> conversation = {})
      : id_(id), conversation_(std::move(conversation)) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return conversation_; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::unexpected(domain::AgentSessionError::Io{"fake session takes no turn"});
  }
  Result<void, domain::AgentSessionError> shutdown() override;

  std::optional<domain::AgentSessionError> fail_shutdown;
  int shutdowns() const;

 private:
  domain::SessionId id_;
  std::optional<std::string> conversation_;
  mutable std::mutex mutex_;
  int shutdowns_ = 0;
};

class FakeProjectStore final : public domain::ProjectStore {
 public:
  void add(domain::Project project);
  domain::StoreResult<std::vector<domain::Project>> list_projects() override;
  domain::StoreResult<domain::Project> load_project(domain::ProjectId id) override;
  domain::StoreResult<void> save_project(const domain::Project& project) override;
  domain::StoreResult<void> save_workspace(const domain::layout::Workspace& workspace) override;
  domain::StoreResult<domain::layout::Workspace> load_workspace() override;

  std::optional<domain::StoreError> fail_load_workspace, fail_save_workspace;
  domain::layout::Workspace workspace() const;
  void set_workspace(domain::layout::Workspace w);
  int workspace_saves() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::Project> projects_;
  domain::layout::Workspace workspace_;
  int saves_ = 0;
};

// A project whose root is `root` (absolute), named "p".
domain::Project project_at(std::string root,
                           domain::ProjectId id = domain::ProjectId::new_random());

class FakeLiveStateStore final : public domain::LiveStateStore {
 public:
  domain::StoreResult<domain::LiveState> load() override;
  domain::StoreResult<void> upsert(domain::LiveEntry entry) override;
  domain::StoreResult<void> prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                  std::size_t max_entries) override;

  std::optional<domain::StoreError> fail_load, fail_upsert, fail_prune;
  domain::LiveState state() const;
  void set_state(domain::LiveState s);
  int writes() const;

 private:
  mutable std::mutex mutex_;
  domain::LiveState state_;
  int writes_ = 0;
};

class FakeOrchestrator final : public ActiveWaitDependencies {
 public:
  std::map<domain::AgentId, std::vector<domain::AgentId>> dependencies;
  std::vector<domain::AgentId> active_wait_dependencies(domain::AgentId agent) override {
    auto it = dependencies.find(agent);
    return it == dependencies.end() ? std::vector<domain::AgentId>{} : it->second;
  }
};

// Records preempts and answers the busy states the test sets; everything
// else does nothing.
class FakeInputMediator final : public domain::InputMediator {
 public:
  std::unique_ptr<domain::ReplyWaiter> enqueue(const domain::RuntimeAgentKey&,
                                               domain::Ticket) override;
  std::unique_ptr<domain::ReplyWaiter> enqueue_silent(const domain::RuntimeAgentKey&,
                                                      domain::Ticket) override;
  void bind_handle(const domain::RuntimeAgentKey&, domain::SessionId) override {}
  void bind_handle_with_submit(const domain::RuntimeAgentKey&, domain::SessionId,
                               const domain::SubmitConfig&) override {}
  bool delivers_turn(const domain::RuntimeAgentKey&) override { return false; }
  void mark_starting(const domain::RuntimeAgentKey&) override {}
  void release_cold_start(const domain::RuntimeAgentKey&) override {}
  void set_front_attached(const domain::RuntimeAgentKey&, bool) override {}
  void preempt(const domain::RuntimeAgentKey& key) override;
  void mark_idle(const domain::RuntimeAgentKey&) override {}
  void turn_ended(const domain::RuntimeAgentKey&) override {}
  void mark_alive(const domain::RuntimeAgentKey&) override {}
  void set_stall_threshold(const domain::RuntimeAgentKey&, std::optional<std::uint32_t>) override {}
  domain::AgentBusyState busy_state(const domain::RuntimeAgentKey& key) override;

  void set_busy(const domain::RuntimeAgentKey& key, domain::AgentBusy busy);
  std::vector<domain::RuntimeAgentKey> preempted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::RuntimeAgentKey> preempted_;
  std::map<domain::RuntimeAgentKey, domain::AgentBusy> busy_;
};

class FakeAgentContextStore final : public domain::AgentContextStore {
 public:
  // The text set in `context_texts`, else not found.
  domain::StoreResult<std::string> read_context(const domain::Project&,
                                                domain::AgentId agent) override;
  domain::StoreResult<void> write_context(const domain::Project&, domain::AgentId,
                                          std::string_view) override {
    return {};
  }
  domain::StoreResult<domain::AgentManifest> load_manifest(const domain::Project& project) override;
  domain::StoreResult<void> save_manifest(const domain::Project& project,
                                          const domain::AgentManifest& manifest) override;
  // Holds the fake's lock from the load to the save.
  domain::StoreResult<bool> update_manifest(
      const domain::Project& project,
      const std::function<bool(domain::AgentManifest&)>& change) override;

  std::map<domain::ProjectId, domain::AgentManifest> manifests;
  std::map<domain::ProjectId, domain::StoreError> failures;
  std::map<domain::AgentId, std::string> context_texts;

 private:
  std::mutex mutex_;
};

// A manifest entry of a valid agent named `name`.
domain::ManifestEntry agent_entry(domain::AgentId id, std::string name);

class FakeQueueSnapshot final : public domain::AgentQueueSnapshot {
 public:
  std::vector<domain::QueuedTicketSnapshot> queue_for(const domain::RuntimeAgentKey& key) override {
    std::lock_guard lock(mutex_);
    auto it = queues.find(key);
    return it == queues.end() ? std::vector<domain::QueuedTicketSnapshot>{} : it->second;
  }
  std::map<domain::RuntimeAgentKey, std::vector<domain::QueuedTicketSnapshot>> queues;

 private:
  std::mutex mutex_;
};

// Tasks of every project in one list, in creation order.
class FakeBackgroundTaskStore final : public domain::BackgroundTaskStore {
 public:
  Result<void, domain::BackgroundTaskPortError> create(const domain::BackgroundTask& task) override;
  Result<std::optional<domain::BackgroundTask>, domain::BackgroundTaskPortError> get(
      domain::TaskId id) override;
  Result<void, domain::BackgroundTaskPortError> save(const domain::BackgroundTask& task) override;
  Result<std::vector<domain::BackgroundTask>, domain::BackgroundTaskPortError> list_open_for_agent(
      domain::AgentId agent) override;
  Result<std::vector<domain::BackgroundTask>, domain::BackgroundTaskPortError>
  list_undelivered_completions() override;
  Result<void, domain::BackgroundTaskPortError> mark_completion_delivered(
      domain::TaskId id) override;

  // One-shot failures of each operation.
  std::optional<domain::BackgroundTaskPortError> fail_create, fail_get, fail_save, fail_open,
      fail_undelivered;
  // Every later save fails with this while set.
  std::optional<domain::BackgroundTaskPortError> fail_every_save;
  std::vector<domain::BackgroundTask> tasks() const;
  void put(domain::BackgroundTask task);

 private:
  mutable std::mutex mutex_;
  std::vector<domain::BackgroundTask> tasks_;
};

class FakeHandoffStore final : public domain::HandoffStore {
 public:
  domain::StoreResult<std::optional<domain::Handoff>> load(domain::ConversationId id) override;
  domain::StoreResult<void> save(domain::ConversationId id, domain::Handoff handoff) override;
  std::map<domain::ConversationId, domain::Handoff> handoffs;
  std::optional<domain::StoreError> fail_load;

 private:
  std::mutex mutex_;
};

class FakeConversationLog final : public domain::ConversationLog {
 public:
  domain::StoreResult<void> append(domain::ConversationId id,
                                   domain::ConversationTurn turn) override;
  domain::StoreResult<std::vector<domain::ConversationTurn>> read(
      domain::ConversationId id, std::optional<domain::TurnId> since) override;
  domain::StoreResult<std::vector<domain::ConversationTurn>> last(domain::ConversationId id,
                                                                  std::size_t n) override;
  std::map<domain::ConversationId, std::vector<domain::ConversationTurn>> turns;
  std::optional<domain::StoreError> fail_last;

 private:
  std::mutex mutex_;
};

// Providers that hand out one given store (or nothing) for every root.
class FakeHandoffProvider final : public HandoffProvider {
 public:
  explicit FakeHandoffProvider(std::shared_ptr<domain::HandoffStore> store)
      : store_(std::move(store)) {}
  std::shared_ptr<domain::HandoffStore> handoff_store_for(std::string_view) override {
    ++calls;
    return store_;
  }
  int calls = 0;

 private:
  std::shared_ptr<domain::HandoffStore> store_;
};

class FakeConversationLogProvider final : public ConversationLogProvider {
 public:
  explicit FakeConversationLogProvider(std::shared_ptr<domain::ConversationLog> log)
      : log_(std::move(log)) {}
  std::shared_ptr<domain::ConversationLog> conversation_log_for(std::string_view) override {
    ++calls;
    return log_;
  }
  int calls = 0;

 private:
  std::shared_ptr<domain::ConversationLog> log_;
};

class FakeArchiveProvider final : public ConversationArchiveProvider {
 public:
  explicit FakeArchiveProvider(std::shared_ptr<domain::ConversationArchive> archive)
      : archive_(std::move(archive)) {}
  std::shared_ptr<domain::ConversationArchive> conversation_archive_for(std::string_view) override {
    return archive_;
  }

 private:
  std::shared_ptr<domain::ConversationArchive> archive_;
};

}  // namespace kavo::application::testing
