// In-memory stand-ins for the configuration ports the agent configuration
// use cases hold: the three permission documents, the probe, profiles and
// secrets. Each counts its calls, answers from what the test put in and
// fails once when told to. Safe from several threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/agent/manifest.hpp"
#include "domain/agent/skill.hpp"
#include "domain/agent/template.hpp"
#include "domain/events.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_runtime.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/runtime_permission_probe.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/system_permission_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/project.hpp"
#include "domain/secret.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

// One document per project, the missing one read as `Doc{}`.
template <class Doc>
class FakeDocuments {
 public:
  domain::StoreResult<Doc> load(const domain::Project& p) {
    std::lock_guard lock(mutex_);
    ++loads_;
    if (auto e = std::exchange(fail_load, std::nullopt)) return std::unexpected(*e);
    auto it = docs_.find(p.id);
    return it == docs_.end() ? Doc{} : it->second;
  }
  domain::StoreResult<void> save(const domain::Project& p, const Doc& d) {
    std::lock_guard lock(mutex_);
    if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
    ++saves_;
    docs_.insert_or_assign(p.id, d);
    return {};
  }
  void put(const domain::Project& p, Doc d) {
    std::lock_guard lock(mutex_);
    docs_.insert_or_assign(p.id, std::move(d));
  }
  std::optional<Doc> stored(const domain::Project& p) const {
    std::lock_guard lock(mutex_);
    auto it = docs_.find(p.id);
    return it == docs_.end() ? std::nullopt : std::optional<Doc>(it->second);
  }
  int loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  int saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }

  std::optional<domain::StoreError> fail_load, fail_save;

 private:
  mutable std::mutex mutex_;
  std::map<domain::ProjectId, Doc> docs_;
  int loads_ = 0, saves_ = 0;
};

class FakePermissionStore final : public domain::PermissionStore,
                                  public FakeDocuments<domain::ProjectPermissions> {
 public:
  domain::StoreResult<domain::ProjectPermissions> load_permissions(
      const domain::Project& p) override {
    return load(p);
  }
  domain::StoreResult<void> save_permissions(const domain::Project& p,
                                             const domain::ProjectPermissions& d) override {
    return save(p, d);
  }
};

class FakeSystemPermissionStore final : public domain::SystemPermissionStore,
                                        public FakeDocuments<domain::ProjectSystemPermissions> {
 public:
  domain::StoreResult<domain::ProjectSystemPermissions> load_system_permissions(
      const domain::Project& p) override {
    return load(p);
  }
  domain::StoreResult<void> save_system_permissions(
      const domain::Project& p, const domain::ProjectSystemPermissions& d) override {
    return save(p, d);
  }
};

class FakeMcpToolPermissionStore final : public domain::McpToolPermissionStore,
                                         public FakeDocuments<domain::ProjectMcpToolPermissions> {
 public:
  domain::StoreResult<domain::ProjectMcpToolPermissions> load_mcp_tool_permissions(
      const domain::Project& p) override {
    return load(p);
  }
  domain::StoreResult<void> save_mcp_tool_permissions(
      const domain::Project& p, const domain::ProjectMcpToolPermissions& d) override {
    return save(p, d);
  }
};

// Answers `snapshot`, or fails once with `fail`; counts the questions.
class FakeRuntimePermissionProbe final : public domain::RuntimePermissionProbe {
 public:
  Result<domain::RuntimePermissionSnapshot, domain::RuntimeError> probe_runtime_permissions(
      const domain::Project&, domain::AgentId) override {
    std::lock_guard lock(mutex_);
    ++probes;
    if (auto e = std::exchange(fail, std::nullopt)) return std::unexpected(*e);
    return snapshot;
  }
  domain::RuntimePermissionSnapshot snapshot = domain::RuntimePermissionSnapshot::unobserved();
  std::optional<domain::RuntimeError> fail;
  int probes = 0;

 private:
  std::mutex mutex_;
};

// Manifests and context files per project, kept in memory, with the
// store's rules: a context is addressed through the manifest entry.
class FakeAgentContexts final : public domain::AgentContextStore {
 public:
  domain::StoreResult<std::string> read_context(const domain::Project& project,
                                                domain::AgentId agent) override;
  domain::StoreResult<void> write_context(const domain::Project& project, domain::AgentId agent,
                                          std::string_view content) override;
  domain::StoreResult<domain::AgentManifest> load_manifest(const domain::Project& project) override;
  domain::StoreResult<void> save_manifest(const domain::Project& project,
                                          const domain::AgentManifest& manifest) override;
  domain::StoreResult<bool> update_manifest(
      const domain::Project& project,
      const std::function<bool(domain::AgentManifest&)>& change) override;

  void put(const domain::Project& project, domain::AgentManifest manifest);
  domain::AgentManifest manifest(const domain::Project& project) const;
  // By context path.
  std::map<std::string, std::string> files(const domain::Project& project) const;
  void put_file(const domain::Project& project, std::string md_path, std::string content);
  int manifest_saves() const;

  // Fail the next call of that kind once.
  std::optional<domain::StoreError> fail_load, fail_save, fail_write;

 private:
  std::optional<std::string> md_path(const domain::Project& project, domain::AgentId agent) const;

  mutable std::mutex mutex_;
  std::map<domain::ProjectId, domain::AgentManifest> manifests_;
  std::map<domain::ProjectId, std::map<std::string, std::string>> files_;
  int saves_ = 0;
};

// Templates in first-save order, with the port's rules.
class FakeTemplateStore final : public domain::TemplateStore {
 public:
  domain::StoreResult<std::vector<domain::AgentTemplate>> list() override;
  domain::StoreResult<domain::AgentTemplate> get(domain::TemplateId id) override;
  domain::StoreResult<void> save(const domain::AgentTemplate& t) override;
  domain::StoreResult<void> delete_(domain::TemplateId id) override;

  std::vector<domain::AgentTemplate> templates() const;
  int saves() const;
  std::optional<domain::StoreError> fail_get, fail_save;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::AgentTemplate> templates_;
  int saves_ = 0;
};

// Skills per scope (and per root for the project scope) in first-save
// order; counts saves.
class FakeSkillStore final : public domain::SkillStore {
 public:
  domain::StoreResult<std::vector<domain::Skill>> list(domain::SkillScope scope,
                                                       const domain::ProjectPath& root) override;
  domain::StoreResult<domain::Skill> get(domain::SkillScope scope, const domain::ProjectPath& root,
                                         domain::SkillId id) override;
  domain::StoreResult<void> save(const domain::Skill& skill,
                                 const domain::ProjectPath& root) override;
  domain::StoreResult<void> delete_(domain::SkillScope scope, const domain::ProjectPath& root,
                                    domain::SkillId id) override;
  int saves() const;
  std::optional<domain::StoreError> fail_list;

 private:
  std::string key(domain::SkillScope scope, const domain::ProjectPath& root) const;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<domain::Skill>> skills_;
  int saves_ = 0;
};

// Keeps every event published, for a test to take in order.
class RecordingEventBus final : public domain::testing::FakeEventBus {
 public:
  void publish(domain::DomainEvent event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    FakeEventBus::publish(std::move(event));
  }
  // The events published since the last take.
  std::vector<domain::DomainEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<domain::DomainEvent> events_;
};

// The port calls of several fakes in the order they were made, as texts
// ("profiles.save <name>", "secrets.delete <ref>", ...).
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Keeps the profiles in a list with the port's rules: save by id, refuse
// both OpenCode settings, NotFound for an unknown delete.
class FakeProfileStore final : public domain::ProfileStore {
 public:
  explicit FakeProfileStore(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile& profile) override;
  domain::StoreResult<void> delete_(domain::ProfileId id) override;
  domain::StoreResult<bool> is_configured() override;
  domain::StoreResult<void> mark_configured() override;

  void put(std::vector<domain::AgentProfile> profiles);
  std::vector<domain::AgentProfile> profiles() const;
  bool configured() const;

  std::optional<domain::StoreError> fail_list, fail_save, fail_delete;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::optional<std::vector<domain::AgentProfile>> profiles_;
};

class FakeSecretStore final : public domain::SecretStore {
 public:
  explicit FakeSecretStore(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}
  Result<void, domain::SecretStoreError> put(const domain::SecretRef& ref,
                                             std::string_view secret) override;
  Result<std::optional<std::string>, domain::SecretStoreError> get(
      const domain::SecretRef& ref) override;
  Result<void, domain::SecretStoreError> delete_(const domain::SecretRef& ref) override;

  std::map<std::string, std::string> secrets() const;
  std::optional<domain::SecretStoreError> fail_put, fail_delete;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

// Detection answers by profile name: `available`, `errors` (a detection
// error) or `throws` (an exception escaping the detection); others false.
class FakeAgentRuntime final : public domain::AgentRuntime {
 public:
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile& profile) override;
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile&, const domain::PreparedContext&, std::string_view,
      const domain::SessionPlan&) override {
    return std::unexpected(domain::RuntimeError::Failed{"fake runtime spawns nothing"});
  }
  std::vector<std::string> available, errors, throws;
};

}  // namespace config_fakes
}  // namespace kavo::application::testing
