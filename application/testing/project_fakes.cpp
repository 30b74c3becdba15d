#include "application/testing/project_fakes.hpp"

#include <algorithm>

#include "domain/testing/fakes.hpp"

namespace kavo::application::testing {
inline namespace project_fakes {

using domain::IssueStoreError;
using domain::SprintStoreError;

void CallLog::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingEventBus::publish(domain::DomainEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<domain::DomainEvent> RecordingEventBus::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

namespace {

template <class E>
std::optional<E> due(std::optional<FailAt<E>>& f, std::uint32_t call) {
  if (!f) return std::nullopt;
  if (call == f->k || (f->sticky && call > f->k)) return f->error;
  return std::nullopt;
}

template <class E>
std::optional<E> once(std::optional<E>& f) {
  return std::exchange(f, std::nullopt);
}

}  // namespace

// ------------------------------------------------------------ tickets

Result<void, IssueStoreError> FakeIssueStore::create(const domain::ProjectPath&,
                                                     const domain::Issue& issue) {
  log_->add(fmt::format("issues.create {}", issue.ref()));
  std::lock_guard lock(mutex_);
  if (issues_.contains(issue.number))
    return std::unexpected(
        IssueStoreError::Invalid{fmt::format("issue {} already exists", issue.ref())});
  issues_[issue.number] = issue;
  return {};
}

Result<domain::Issue, IssueStoreError> FakeIssueStore::get_by_ref(const domain::ProjectPath&,
                                                                  domain::IssueRef ref) {
  log_->add(fmt::format("issues.get {}", ref));
  std::lock_guard lock(mutex_);
  if (auto e = once(fail_get)) return std::unexpected(*e);
  auto it = issues_.find(ref.number());
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  return it->second;
}

Result<std::vector<domain::IssueIndexEntry>, IssueStoreError> FakeIssueStore::list(
    const domain::ProjectPath&, domain::IssueListFilter filter) {
  log_->add(filter.sprint ? fmt::format("issues.list sprint {}", *filter.sprint)
                          : std::string("issues.list"));
  std::lock_guard lock(mutex_);
  if (auto e = once(fail_list)) return std::unexpected(*e);
  std::vector<domain::IssueIndexEntry> out;
  for (const auto& [n, i] : issues_) {
    if (filter.sprint && i.sprint != filter.sprint) continue;
    if (!filter.statuses.empty() && std::find(filter.statuses.begin(), filter.statuses.end(),
                                              i.status) == filter.statuses.end())
      continue;
    out.push_back(domain::IssueIndexEntry::from_issue(i));
  }
  return out;
}

Result<void, IssueStoreError> FakeIssueStore::update(const domain::ProjectPath&,
                                                     const domain::Issue& issue,
                                                     std::uint64_t expected_version) {
  log_->add(fmt::format("issues.update {} {}", issue.ref(), expected_version));
  std::lock_guard lock(mutex_);
  if (auto e = due(fail_update, ++updates_)) return std::unexpected(*e);
  auto it = issues_.find(issue.number);
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  if (it->second.version != expected_version)
    return std::unexpected(IssueStoreError::VersionConflict{expected_version, it->second.version});
  it->second = issue;
  return {};
}

Result<void, IssueStoreError> FakeIssueStore::delete_(const domain::ProjectPath&,
                                                      domain::IssueRef ref) {
  log_->add(fmt::format("issues.delete {}", ref));
  std::lock_guard lock(mutex_);
  if (issues_.erase(ref.number()) == 0) return std::unexpected(IssueStoreError::NotFound{});
  carnets_.erase(ref.number());
  return {};
}

Result<domain::IssueCarnet, IssueStoreError> FakeIssueStore::read_carnet(const domain::ProjectPath&,
                                                                         domain::IssueRef ref) {
  log_->add(fmt::format("issues.read_carnet {}", ref));
  std::lock_guard lock(mutex_);
  auto it = issues_.find(ref.number());
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  return domain::IssueCarnet{carnets_[ref.number()], ref, it->second.version, it->second.updated_by,
                             it->second.updated_at};
}

Result<domain::IssueCarnet, IssueStoreError> FakeIssueStore::write_carnet(
    const domain::ProjectPath&, domain::IssueRef ref, std::string text, domain::IssueActor actor,
    std::int64_t at_ms, std::uint64_t expected_version) {
  log_->add(fmt::format("issues.write_carnet {} {}", ref, expected_version));
  std::lock_guard lock(mutex_);
  auto it = issues_.find(ref.number());
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  if (it->second.version != expected_version)
    return std::unexpected(IssueStoreError::VersionConflict{expected_version, it->second.version});
  it->second.version += 1;
  it->second.updated_by = actor;
  it->second.updated_at = static_cast<std::uint64_t>(at_ms);
  carnets_[ref.number()] = text;
  return domain::IssueCarnet{std::move(text), ref, it->second.version, actor,
                             it->second.updated_at};
}

void FakeIssueStore::put(domain::Issue issue) {
  std::lock_guard lock(mutex_);
  issues_[issue.number] = std::move(issue);
}

std::optional<domain::Issue> FakeIssueStore::find(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  auto it = issues_.find(number);
  if (it == issues_.end()) return std::nullopt;
  return it->second;
}

Result<std::uint64_t, IssueStoreError> FakeNumberAllocator::allocate_next(
    const domain::ProjectPath&) {
  log_->add("numbers.allocate");
  if (auto e = once(fail)) return std::unexpected(*e);
  return next++;
}

// ------------------------------------------------------------ sprints

Result<void, SprintStoreError> FakeSprintStore::create(const domain::ProjectPath&,
                                                       const domain::Sprint& sprint) {
  log_->add(fmt::format("sprints.create {}", sprint.order));
  std::lock_guard lock(mutex_);
  sprints_.push_back(sprint);
  return {};
}

Result<domain::Sprint, SprintStoreError> FakeSprintStore::get(const domain::ProjectPath&,
                                                              domain::SprintId id) {
  log_->add(fmt::format("sprints.get {}", id));
  std::lock_guard lock(mutex_);
  for (const auto& s : sprints_)
    if (s.id == id) return s;
  return std::unexpected(SprintStoreError::NotFound{});
}

Result<std::vector<domain::SprintIndexEntry>, SprintStoreError> FakeSprintStore::list(
    const domain::ProjectPath&) {
  log_->add("sprints.list");
  std::lock_guard lock(mutex_);
  std::vector<domain::SprintIndexEntry> out;
  for (const auto& s : sprints_) out.push_back(domain::SprintIndexEntry::from_sprint(s));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  return out;
}

Result<void, SprintStoreError> FakeSprintStore::update(const domain::ProjectPath&,
                                                       const domain::Sprint& sprint,
                                                       std::uint64_t expected_version) {
  log_->add(fmt::format("sprints.update {} {}", sprint.id, expected_version));
  std::lock_guard lock(mutex_);
  if (auto e = due(fail_update, ++updates_)) return std::unexpected(*e);
  for (auto& s : sprints_) {
    if (s.id != sprint.id) continue;
    if (s.version != expected_version)
      return std::unexpected(SprintStoreError::VersionConflict{expected_version, s.version});
    s = sprint;
    return {};
  }
  return std::unexpected(SprintStoreError::NotFound{});
}

Result<void, SprintStoreError> FakeSprintStore::delete_(const domain::ProjectPath&,
                                                        domain::SprintId id) {
  log_->add(fmt::format("sprints.delete {}", id));
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(sprints_.begin(), sprints_.end(), [&](const auto& s) { return s.id == id; });
  if (it == sprints_.end()) return std::unexpected(SprintStoreError::NotFound{});
  sprints_.erase(it);
  return {};
}

void FakeSprintStore::put(domain::Sprint sprint) {
  std::lock_guard lock(mutex_);
  sprints_.push_back(std::move(sprint));
}

std::optional<domain::Sprint> FakeSprintStore::find(domain::SprintId id) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : sprints_)
    if (s.id == id) return s;
  return std::nullopt;
}

// ------------------------------------------------------------ git

Result<void, domain::GitError> FakeGit::call(std::string what) {
  log_->add("git." + what);
  if (fail) return std::unexpected(*fail);
  return {};
}

Result<void, domain::GitError> FakeGit::init(const domain::ProjectPath&) { return call("init"); }

Result<std::vector<domain::GitFileStatus>, domain::GitError> FakeGit::status(
    const domain::ProjectPath&) {
  KAVO_TRY(call("status"));
  return std::vector<domain::GitFileStatus>{{"a.txt", true}};
}

Result<void, domain::GitError> FakeGit::stage(const domain::ProjectPath&, std::string_view path) {
  return call(fmt::format("stage {}", path));
}

Result<void, domain::GitError> FakeGit::unstage(const domain::ProjectPath&, std::string_view path) {
  return call(fmt::format("unstage {}", path));
}

Result<domain::GitCommitInfo, domain::GitError> FakeGit::commit(const domain::ProjectPath&,
                                                                std::string_view message) {
  KAVO_TRY(call(fmt::format("commit {}", message)));
  return domain::GitCommitInfo{std::string(40, 'a'), std::string(message)};
}

Result<std::vector<std::string>, domain::GitError> FakeGit::branches(const domain::ProjectPath&) {
  KAVO_TRY(call("branches"));
  return std::vector<std::string>{"main", "topic"};
}

Result<std::optional<std::string>, domain::GitError> FakeGit::current_branch(
    const domain::ProjectPath&) {
  KAVO_TRY(call("current_branch"));
  return std::optional<std::string>("main");
}

Result<void, domain::GitError> FakeGit::checkout(const domain::ProjectPath&,
                                                 std::string_view branch) {
  return call(fmt::format("checkout {}", branch));
}

Result<std::vector<domain::GitCommitInfo>, domain::GitError> FakeGit::log(
    const domain::ProjectPath&, std::uint64_t limit) {
  KAVO_TRY(call(fmt::format("log {}", limit)));
  return std::vector<domain::GitCommitInfo>{};
}

Result<std::vector<domain::GraphCommit>, domain::GitError> FakeGit::log_graph(
    const domain::ProjectPath&, std::uint64_t limit) {
  KAVO_TRY(call(fmt::format("log_graph {}", limit)));
  return std::vector<domain::GraphCommit>{};
}

Result<void, domain::GitError> FakeGit::pull(const domain::ProjectPath&) { return call("pull"); }
Result<void, domain::GitError> FakeGit::push(const domain::ProjectPath&) { return call("push"); }

// ------------------------------------------------------------ projects

domain::StoreResult<std::vector<domain::Project>> FailingProjectStore::list_projects() {
  if (auto e = once(fail_list)) return std::unexpected(*e);
  return inner_->list_projects();
}

domain::StoreResult<domain::Project> FailingProjectStore::load_project(domain::ProjectId id) {
  return inner_->load_project(id);
}

domain::StoreResult<void> FailingProjectStore::save_project(const domain::Project& project) {
  if (auto e = once(fail_save)) return std::unexpected(*e);
  return inner_->save_project(project);
}

domain::StoreResult<void> FailingProjectStore::save_workspace(const domain::layout::Workspace& w) {
  return inner_->save_workspace(w);
}

domain::StoreResult<domain::layout::Workspace> FailingProjectStore::load_workspace() {
  return inner_->load_workspace();
}

// ------------------------------------------------------------ assistant

domain::StoreResult<std::vector<domain::AgentProfile>> FakeProfileStore::list() {
  log_->add("profiles.list");
  if (auto e = once(fail)) return std::unexpected(*e);
  return profiles;
}

void FakeToolPolicyStore::set_policy(std::string requester, domain::AgentToolPolicy policy) {
  log_->add("policy.set " + requester);
  std::lock_guard lock(mutex_);
  policies_.insert_or_assign(std::move(requester), std::move(policy));
}

std::optional<domain::AgentToolPolicy> FakeToolPolicyStore::get_policy(
    std::string_view requester) const {
  std::lock_guard lock(mutex_);
  auto it = policies_.find(requester);
  if (it == policies_.end()) return std::nullopt;
  return it->second;
}

void FakeToolPolicyStore::clear_policy(std::string_view requester) {
  log_->add(fmt::format("policy.clear {}", requester));
  std::lock_guard lock(mutex_);
  auto it = policies_.find(requester);
  if (it != policies_.end()) policies_.erase(it);
}

Result<domain::PreparedContext, domain::AssistantContextError>
FakeAssistantContext::prepare_ticket_assistant_context(const domain::Project& project,
                                                       const domain::Issue& issue) {
  log_->add(fmt::format("context.prepare {}", issue.ref()));
  if (auto e = once(fail)) return std::unexpected(*e);
  return domain::PreparedContext{"context of " + issue.title, "ticket-assistant.md",
                                 project.root.text()};
}

Result<domain::StructuredSessionEnvironment, std::string>
FakeEnvironmentPreparer::prepare_ticket_assistant(const domain::Project&, const domain::Issue&,
                                                  const domain::AgentProfile&,
                                                  const domain::PreparedContext&,
                                                  std::string_view data_dir,
                                                  std::string_view requester) {
  log_->add(fmt::format("environment.prepare {}", requester));
  if (auto e = once(fail)) return std::unexpected(*e);
  domain::StructuredSessionEnvironment env;
  env.working_dir = std::string(data_dir) + "/assistant";
  return env;
}

namespace {

class LoggedSession final : public domain::AgentSession {
 public:
  LoggedSession(domain::SessionId id, std::uint64_t n, std::shared_ptr<CallLog> log,
                std::optional<domain::AgentSessionError> fail)
      : id_(id), n_(n), log_(std::move(log)), fail_(std::move(fail)) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::unexpected(domain::AgentSessionError::Io{"no turns here"});
  }
  Result<void, domain::AgentSessionError> shutdown() override {
    log_->add(fmt::format("session {}.shutdown", n_));
    if (fail_) return std::unexpected(*fail_);
    return {};
  }
  void register_children(std::shared_ptr<domain::AgentProcessRegistry>,
                         domain::AgentProcess process) override {
    log_->add(fmt::format("session {}.register_children {} {}", n_, process.project_id,
                          process.requester));
  }

 private:
  domain::SessionId id_;
  std::uint64_t n_;
  std::shared_ptr<CallLog> log_;
  std::optional<domain::AgentSessionError> fail_;
};

}  // namespace

bool FakeSessionFactory::supports(const domain::AgentProfile&) {
  log_->add("factory.supports");
  return supported;
}

Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> FakeSessionFactory::start(
    const domain::AgentProfile&, const domain::PreparedContext&, std::string_view,
    const domain::SessionPlan&, std::optional<std::string> agent_name, const domain::EnvPairs&,
    const std::optional<domain::SandboxPlan>&,
    const std::optional<domain::StructuredProviderLaunchPolicy>& policy) {
  log_->add("factory.start");
  if (auto e = once(fail)) return std::unexpected(*e);
  const std::uint64_t n = ++next_;
  const auto id = domain::SessionId::from_uuid(domain::testing::SequentialIdGenerator::nth(n));
  started.push_back({agent_name.value_or(""), policy, id});
  return std::make_unique<LoggedSession>(id, n, log_, fail_shutdowns);
}

domain::StoreResult<domain::ProjectSystemPermissions>
FakeSystemPermissionStore::load_system_permissions(const domain::Project&) {
  if (auto e = once(fail)) return std::unexpected(*e);
  return permissions;
}

bool FakeLiveCells::is_node_live(domain::NodeId node) {
  return std::find(live.begin(), live.end(), node) != live.end();
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
