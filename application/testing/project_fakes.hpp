// Stand-ins for the ports of the project, ticket, sprint, git and ticket
// assistant use cases. Every fake writes the calls it gets into one shared
// `CallLog` ("issues.get #3", "sprints.update <id> 2"), so a test compares
// the whole sequence of store calls, and fails when told to: once
// (`fail_<op>`) or at its k-th call (`fail_<op>_at`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/terminal/registry.hpp"
#include "application/testing/fakes.hpp"
#include "domain/events.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/assistant_context_provider.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/git_port.hpp"
#include "domain/ports/issue_number_allocator.hpp"
#include "domain/ports/issue_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/ports/structured_session_environment_preparer.hpp"
#include "domain/ports/system_permission_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/sprint.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace project_fakes {

class CallLog {
 public:
  void add(std::string call);
  std::vector<std::string> take();
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Keeps every event published, in order.
class RecordingEventBus final : public domain::EventBus {
 public:
  void publish(domain::DomainEvent event) override;
  std::unique_ptr<domain::EventStream> subscribe() override { return nullptr; }
  std::vector<domain::DomainEvent> take();

 private:
  std::mutex mutex_;
  std::vector<domain::DomainEvent> events_;
};

// A failure at the k-th call (1-based) of an operation, or at every call
// from the k-th on when `sticky`.
template <class E>
struct FailAt {
  std::uint32_t k = 0;
  E error;
  bool sticky = false;
};

// Tickets held in memory, one project at a time (the root is logged but
// not used to tell projects apart). Versions are checked as the store
// does; list filters by status, priority, agent and sprint.
class FakeIssueStore final : public domain::IssueStore {
 public:
  explicit FakeIssueStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  Result<void, domain::IssueStoreError> create(const domain::ProjectPath& root,
                                               const domain::Issue& issue) override;
  Result<domain::Issue, domain::IssueStoreError> get_by_ref(const domain::ProjectPath& root,
                                                            domain::IssueRef ref) override;
  Result<std::vector<domain::IssueIndexEntry>, domain::IssueStoreError> list(
      const domain::ProjectPath& root, domain::IssueListFilter filter) override;
  Result<void, domain::IssueStoreError> update(const domain::ProjectPath& root,
                                               const domain::Issue& issue,
                                               std::uint64_t expected_version) override;
  Result<void, domain::IssueStoreError> delete_(const domain::ProjectPath& root,
                                                domain::IssueRef ref) override;
  Result<domain::IssueCarnet, domain::IssueStoreError> read_carnet(const domain::ProjectPath& root,
                                                                   domain::IssueRef ref) override;
  Result<domain::IssueCarnet, domain::IssueStoreError> write_carnet(
      const domain::ProjectPath& root, domain::IssueRef ref, std::string text,
      domain::IssueActor actor, std::int64_t at_ms, std::uint64_t expected_version) override;

  void put(domain::Issue issue);
  std::optional<domain::Issue> find(std::uint64_t number) const;

  std::optional<FailAt<domain::IssueStoreError>> fail_update;
  std::optional<domain::IssueStoreError> fail_get, fail_list;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CallLog> log_;
  std::map<std::uint64_t, domain::Issue> issues_;
  std::map<std::uint64_t, std::string> carnets_;
  std::uint32_t updates_ = 0;
};

class FakeNumberAllocator final : public domain::IssueNumberAllocator {
 public:
  explicit FakeNumberAllocator(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<std::uint64_t, domain::IssueStoreError> allocate_next(
      const domain::ProjectPath& root) override;
  std::uint64_t next = 1;
  std::optional<domain::IssueStoreError> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeSprintStore final : public domain::SprintStore {
 public:
  explicit FakeSprintStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<void, domain::SprintStoreError> create(const domain::ProjectPath& root,
                                                const domain::Sprint& sprint) override;
  Result<domain::Sprint, domain::SprintStoreError> get(const domain::ProjectPath& root,
                                                       domain::SprintId id) override;
  Result<std::vector<domain::SprintIndexEntry>, domain::SprintStoreError> list(
      const domain::ProjectPath& root) override;
  Result<void, domain::SprintStoreError> update(const domain::ProjectPath& root,
                                                const domain::Sprint& sprint,
                                                std::uint64_t expected_version) override;
  Result<void, domain::SprintStoreError> delete_(const domain::ProjectPath& root,
                                                 domain::SprintId id) override;

  void put(domain::Sprint sprint);
  std::optional<domain::Sprint> find(domain::SprintId id) const;
  std::optional<FailAt<domain::SprintStoreError>> fail_update;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CallLog> log_;
  std::vector<domain::Sprint> sprints_;
  std::uint32_t updates_ = 0;
};

// Answers what the test sets for each operation; logs "git.<op>".
class FakeGit final : public domain::GitPort {
 public:
  explicit FakeGit(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<void, domain::GitError> init(const domain::ProjectPath& root) override;
  Result<std::vector<domain::GitFileStatus>, domain::GitError> status(
      const domain::ProjectPath& root) override;
  Result<void, domain::GitError> stage(const domain::ProjectPath& root,
                                       std::string_view path) override;
  Result<void, domain::GitError> unstage(const domain::ProjectPath& root,
                                         std::string_view path) override;
  Result<domain::GitCommitInfo, domain::GitError> commit(const domain::ProjectPath& root,
                                                         std::string_view message) override;
  Result<std::vector<std::string>, domain::GitError> branches(
      const domain::ProjectPath& root) override;
  Result<std::optional<std::string>, domain::GitError> current_branch(
      const domain::ProjectPath& root) override;
  Result<void, domain::GitError> checkout(const domain::ProjectPath& root,
                                          std::string_view branch) override;
  Result<std::vector<domain::GitCommitInfo>, domain::GitError> log(const domain::ProjectPath& root,
                                                                   std::uint64_t limit) override;
  Result<std::vector<domain::GraphCommit>, domain::GitError> log_graph(
      const domain::ProjectPath& root, std::uint64_t limit) override;
  Result<void, domain::GitError> pull(const domain::ProjectPath& root) override;
  Result<void, domain::GitError> push(const domain::ProjectPath& root) override;

  // Every call fails with this while set.
  std::optional<domain::GitError> fail;

 private:
  Result<void, domain::GitError> call(std::string what);
  std::shared_ptr<CallLog> log_;
};

// Fails list_projects or save_project once when told to; otherwise the
// inner store answers.
class FailingProjectStore final : public domain::ProjectStore {
 public:
  explicit FailingProjectStore(std::shared_ptr<FakeProjectStore> inner)
      : inner_(std::move(inner)) {}
  domain::StoreResult<std::vector<domain::Project>> list_projects() override;
  domain::StoreResult<domain::Project> load_project(domain::ProjectId id) override;
  domain::StoreResult<void> save_project(const domain::Project& project) override;
  domain::StoreResult<void> save_workspace(const domain::layout::Workspace& w) override;
  domain::StoreResult<domain::layout::Workspace> load_workspace() override;
  std::optional<domain::StoreError> fail_list, fail_save;

 private:
  std::shared_ptr<FakeProjectStore> inner_;
};

class FakeProfileStore final : public domain::ProfileStore {
 public:
  explicit FakeProfileStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile&) override { return {}; }
  domain::StoreResult<void> delete_(domain::ProfileId) override { return {}; }
  domain::StoreResult<bool> is_configured() override { return true; }
  domain::StoreResult<void> mark_configured() override { return {}; }
  std::vector<domain::AgentProfile> profiles;
  std::optional<domain::StoreError> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeToolPolicyStore final : public domain::AgentToolPolicyStore {
 public:
  explicit FakeToolPolicyStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void set_policy(std::string requester, domain::AgentToolPolicy policy) override;
  std::optional<domain::AgentToolPolicy> get_policy(std::string_view requester) const override;
  void clear_policy(std::string_view requester) override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CallLog> log_;
  std::map<std::string, domain::AgentToolPolicy, std::less<>> policies_;
};

class FakeAssistantContext final : public domain::AssistantContextProvider {
 public:
  explicit FakeAssistantContext(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<domain::PreparedContext, domain::AssistantContextError> prepare_ticket_assistant_context(
      const domain::Project& project, const domain::Issue& issue) override;
  std::optional<domain::AssistantContextError> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeEnvironmentPreparer final : public domain::StructuredSessionEnvironmentPreparer {
 public:
  explicit FakeEnvironmentPreparer(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<domain::StructuredSessionEnvironment, std::string> prepare_ticket_assistant(
      const domain::Project& project, const domain::Issue& issue,
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view data_dir, std::string_view requester) override;
  std::optional<std::string> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

// Starts sessions whose ids are SequentialIdGenerator::nth(1), nth(2), ...
// and whose shutdowns are logged ("session <n>.shutdown"); keeps what
// each start got.
class FakeSessionFactory final : public domain::AgentSessionFactory {
 public:
  explicit FakeSessionFactory(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  bool supports(const domain::AgentProfile& profile) override;
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view working_dir, const domain::SessionPlan& plan,
      std::optional<std::string> agent_name, const domain::EnvPairs& env,
      const std::optional<domain::SandboxPlan>& sandbox,
      const std::optional<domain::StructuredProviderLaunchPolicy>& policy) override;

  struct Started {
    std::string requester;
    std::optional<domain::StructuredProviderLaunchPolicy> policy;
    domain::SessionId session_id;
  };
  std::vector<Started> started;
  bool supported = true;
  std::optional<domain::AgentSessionError> fail;
  std::optional<domain::AgentSessionError> fail_shutdowns;

 private:
  std::shared_ptr<CallLog> log_;
  std::uint64_t next_ = 0;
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

// Cells named live by the test.
class FakeLiveCells final : public LiveAgentRegistry {
 public:
  bool is_agent_live(domain::ProjectId, domain::AgentId) override { return false; }
  bool is_node_live(domain::NodeId node) override;
  std::vector<domain::NodeId> live;
};

}  // namespace project_fakes
}  // namespace kavo::application::testing
