// Fakes of the ports a launch and a profile change hold, for the use-case
// tables. Each is safe from several threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/agent/lifecycle/launch_providers.hpp"
#include "application/agent/lifecycle/local_model_server.hpp"
#include "domain/agent/skill.hpp"
#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/agent_runtime.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/embedder_env_inspector.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/provider_session_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/system_permission_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/profile/embedder.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

class FakeProfileStore final : public domain::ProfileStore {
 public:
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile& profile) override;
  domain::StoreResult<void> delete_(domain::ProfileId id) override;
  domain::StoreResult<bool> is_configured() override { return true; }
  domain::StoreResult<void> mark_configured() override { return {}; }

  std::vector<domain::AgentProfile> profiles;
  std::optional<domain::StoreError> fail_list;
  std::atomic<int> lists = 0;

 private:
  std::mutex mutex_;
};

// Skills by id; any other id is not found, or `fail` when set.
class FakeSkillStore final : public domain::SkillStore {
 public:
  domain::StoreResult<std::vector<domain::Skill>> list(domain::SkillScope,
                                                       const domain::ProjectPath&) override;
  domain::StoreResult<domain::Skill> get(domain::SkillScope scope, const domain::ProjectPath&,
                                         domain::SkillId id) override;
  domain::StoreResult<void> save(const domain::Skill&, const domain::ProjectPath&) override {
    return {};
  }
  domain::StoreResult<void> delete_(domain::SkillScope, const domain::ProjectPath&,
                                    domain::SkillId) override {
    return {};
  }

  std::vector<domain::Skill> skills;
  std::optional<domain::StoreError> fail;
};

class FakeMemoryRecall final : public domain::MemoryRecall {
 public:
  Result<domain::MemoryIndex, domain::MemoryError> recall(
      const domain::ProjectPath&, const domain::RecallQuery& query) override;

  std::vector<domain::MemoryIndexEntry> entries;
  std::optional<domain::MemoryError> fail;
  std::vector<domain::RecallQuery> queries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::RecallQuery> queries_;
};

// The profile's command and args, the run folder as working folder, the
// plan's conversation after the profile's session flag, and the profile's
// context injection as the plan's.
class FakeAgentRuntime final : public domain::AgentRuntime {
 public:
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile&) override { return true; }
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view run_dir, const domain::SessionPlan& plan) override;

  std::optional<domain::RuntimeError> fail;
  std::vector<domain::SessionPlan> plans() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::SessionPlan> plans_;
};

struct StartedSession {
  domain::AgentProfile profile;
  domain::SessionPlan plan = domain::SessionPlan::Fresh{};
  std::string working_dir;
  std::optional<std::string> agent_name;
  domain::EnvPairs env;
};

class FakeSessionFactory final : public domain::AgentSessionFactory {
 public:
  bool supports(const domain::AgentProfile& p) override { return p.structured_adapter.has_value(); }
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view working_dir, const domain::SessionPlan& plan,
      std::optional<std::string> agent_name, const domain::EnvPairs& env,
      const std::optional<domain::SandboxPlan>& sandbox,
      const std::optional<domain::StructuredProviderLaunchPolicy>& policy) override;

  // The provider conversation id new sessions report.
  std::optional<std::string> conversation;
  std::optional<domain::AgentSessionError> fail;
  std::vector<StartedSession> started() const;

 private:
  mutable std::mutex mutex_;
  std::vector<StartedSession> started_;
};

class FakeProviderSessionStore final : public domain::ProviderSessionStore {
 public:
  domain::StoreResult<std::optional<std::string>> get(domain::ConversationId conversation,
                                                      std::string_view provider) override;
  domain::StoreResult<void> set(domain::ConversationId conversation, std::string_view provider,
                                std::string_view session) override;

  std::map<std::pair<domain::ConversationId, std::string>, std::string> sessions() const;
  void put(domain::ConversationId conversation, std::string provider, std::string session);
  std::optional<domain::StoreError> fail_get;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<domain::ConversationId, std::string>, std::string> sessions_;
};

class FakeProviderSessionProvider final : public ProviderSessionProvider {
 public:
  explicit FakeProviderSessionProvider(std::shared_ptr<domain::ProviderSessionStore> store)
      : store_(std::move(store)) {}
  std::shared_ptr<domain::ProviderSessionStore> provider_session_store_for(
      std::string_view) override {
    return store_;
  }

 private:
  std::shared_ptr<domain::ProviderSessionStore> store_;
};

class FakeLiveStateLeanProvider final : public LiveStateLeanProvider {
 public:
  explicit FakeLiveStateLeanProvider(std::shared_ptr<GetLiveStateLean> reader)
      : reader_(std::move(reader)) {}
  std::shared_ptr<GetLiveStateLean> live_state_lean_for(std::string_view) override {
    return reader_;
  }

 private:
  std::shared_ptr<GetLiveStateLean> reader_;
};

class FakePermissionStore final : public domain::PermissionStore {
 public:
  domain::StoreResult<domain::ProjectPermissions> load_permissions(const domain::Project&) override;
  domain::StoreResult<void> save_permissions(const domain::Project&,
                                             const domain::ProjectPermissions&) override {
    return {};
  }
  domain::ProjectPermissions permissions;
  std::optional<domain::StoreError> fail;
};

class FakeSystemPermissionStore final : public domain::SystemPermissionStore {
 public:
  domain::StoreResult<domain::ProjectSystemPermissions> load_system_permissions(
      const domain::Project&) override;
  domain::StoreResult<void> save_system_permissions(
      const domain::Project&, const domain::ProjectSystemPermissions&) override {
    return {};
  }
  domain::ProjectSystemPermissions permissions;
  std::optional<domain::StoreError> fail;
};

// Answers `result` after `delay`, counting its runs.
class FakeEnsurer final : public LocalModelServerEnsurer {
 public:
  explicit FakeEnsurer(EnsureResult result) : result_(std::move(result)) {}
  EnsureResult execute_inner(domain::LocalModelServerId id) override;

  // Runs before answering: a delay, or a wait for other launches.
  std::function<void(domain::LocalModelServerId)> before;
  std::atomic<int> runs = 0;

 private:
  EnsureResult result_;
};

class FakeEmbedderProfileStore final : public domain::EmbedderProfileStore {
 public:
  domain::StoreResult<std::vector<domain::EmbedderProfile>> list() override;
  domain::StoreResult<void> save(const domain::EmbedderProfile&) override { return {}; }
  domain::StoreResult<void> delete_(std::string_view) override { return {}; }
  std::vector<domain::EmbedderProfile> profiles;
  std::optional<domain::StoreError> fail;
};

class FakeMemoryStore final : public domain::MemoryStore {
 public:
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
  Result<domain::MemoryIndex, domain::MemoryError> read_index(const domain::ProjectPath&) override;
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath&, const domain::MemorySlug&) override {
    return std::vector<domain::MemoryLink>{};
  }
  std::vector<domain::MemoryIndexEntry> index;
  std::optional<domain::MemoryError> fail;
  std::atomic<int> reads = 0;
};

class FakePromptStore final : public domain::EmbedderPromptStore {
 public:
  std::optional<domain::EmbedderPromptDismissal> read(const domain::ProjectPath&) override {
    return dismissal;
  }
  domain::StoreResult<void> write(const domain::ProjectPath&,
                                  domain::EmbedderPromptDismissal d) override {
    dismissal = d;
    return {};
  }
  std::optional<domain::EmbedderPromptDismissal> dismissal;
};

class FakeEnvInspector final : public domain::EmbedderEnvInspector {
 public:
  domain::EmbedderEnvReport inspect() override { return report; }
  domain::EmbedderEnvReport report;
};

class FakeProcessRegistry final : public domain::AgentProcessRegistry {
 public:
  void register_process(std::int32_t pid, domain::AgentProcess process) override;
  void remove_process(std::int32_t pid) override;
  std::optional<domain::AgentProcess> find(std::int32_t pid) override;

 private:
  std::mutex mutex_;
  std::map<std::int32_t, domain::AgentProcess> processes_;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
