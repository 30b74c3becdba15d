#include "application/testing/fakes.hpp"

#include <algorithm>

#include "domain/ports/conversation_archive.hpp"

namespace kavo::application::testing {

using domain::PtyError;
using domain::SessionId;

namespace {

template <class E>
std::optional<E> take(std::optional<E>& slot) {
  auto e = std::move(slot);
  slot.reset();
  return e;
}

}  // namespace

Result<SessionId, PtyError> FakePty::spawn(const domain::SpawnSpec& spec, std::uint16_t rows,
                                           std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_spawn)) return std::unexpected(*e);
  spawned_.push_back(Spawned{spec, rows, cols});
  const SessionId id = SessionId::from_uuid(Uuid::new_v4());
  alive_.push_back(id);
  ++next_;
  return id;
}

Result<void, PtyError> FakePty::write(SessionId id, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_write)) return std::unexpected(*e);
  if (std::find(alive_.begin(), alive_.end(), id) == alive_.end())
    return std::unexpected(PtyError::HandleNotFound{});
  writes_.emplace_back(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return {};
}

Result<void, PtyError> FakePty::resize(SessionId id, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_resize)) return std::unexpected(*e);
  if (std::find(alive_.begin(), alive_.end(), id) == alive_.end())
    return std::unexpected(PtyError::HandleNotFound{});
  resizes_.emplace_back(id, rows, cols);
  return {};
}

Result<std::unique_ptr<domain::Stream<domain::ByteChunk>>, PtyError> FakePty::subscribe_output(
    SessionId) {
  return std::unexpected(PtyError::Io{"fake terminal has no output"});
}

Result<domain::ByteChunk, PtyError> FakePty::scrollback(SessionId) { return domain::ByteChunk{}; }

Result<domain::ExitStatus, PtyError> FakePty::wait(SessionId) { return domain::ExitStatus{0}; }

Result<std::optional<domain::ExitStatus>, PtyError> FakePty::try_wait(SessionId) {
  return std::optional<domain::ExitStatus>{};
}

Result<domain::ExitStatus, PtyError> FakePty::kill(SessionId id) {
  std::lock_guard lock(mutex_);
  kills_.push_back(id);
  if (auto e = take(fail_kill)) return std::unexpected(*e);
  auto it = std::find(alive_.begin(), alive_.end(), id);
  if (it == alive_.end()) return std::unexpected(PtyError::HandleNotFound{});
  alive_.erase(it);
  return domain::ExitStatus{std::nullopt};
}

std::vector<FakePty::Spawned> FakePty::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

std::vector<std::pair<SessionId, std::vector<std::uint8_t>>> FakePty::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::tuple<SessionId, std::uint16_t, std::uint16_t>> FakePty::resizes() const {
  std::lock_guard lock(mutex_);
  return resizes_;
}

std::vector<SessionId> FakePty::kills() const {
  std::lock_guard lock(mutex_);
  return kills_;
}

bool FakePty::alive(SessionId id) const {
  std::lock_guard lock(mutex_);
  return std::find(alive_.begin(), alive_.end(), id) != alive_.end();
}

Result<void, domain::AgentSessionError> FakeAgentSession::shutdown() {
  std::lock_guard lock(mutex_);
  ++shutdowns_;
  if (auto e = take(fail_shutdown)) return std::unexpected(*e);
  return {};
}

int FakeAgentSession::shutdowns() const {
  std::lock_guard lock(mutex_);
  return shutdowns_;
}

void FakeProjectStore::add(domain::Project project) {
  std::lock_guard lock(mutex_);
  projects_.push_back(std::move(project));
}

domain::StoreResult<std::vector<domain::Project>> FakeProjectStore::list_projects() {
  std::lock_guard lock(mutex_);
  return projects_;
}

domain::StoreResult<domain::Project> FakeProjectStore::load_project(domain::ProjectId id) {
  std::lock_guard lock(mutex_);
  for (const auto& p : projects_)
    if (p.id == id) return p;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<void> FakeProjectStore::save_project(const domain::Project& project) {
  std::lock_guard lock(mutex_);
  for (auto& p : projects_)
    if (p.id == project.id) {
      p = project;
      return {};
    }
  projects_.push_back(project);
  return {};
}

domain::StoreResult<void> FakeProjectStore::save_workspace(const domain::layout::Workspace& w) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_save_workspace)) return std::unexpected(*e);
  workspace_ = w;
  ++saves_;
  return {};
}

domain::StoreResult<domain::layout::Workspace> FakeProjectStore::load_workspace() {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_load_workspace)) return std::unexpected(*e);
  return workspace_;
}

domain::layout::Workspace FakeProjectStore::workspace() const {
  std::lock_guard lock(mutex_);
  return workspace_;
}

void FakeProjectStore::set_workspace(domain::layout::Workspace w) {
  std::lock_guard lock(mutex_);
  workspace_ = std::move(w);
}

int FakeProjectStore::workspace_saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

domain::Project project_at(std::string root, domain::ProjectId id) {
  domain::Project p;
  p.id = id;
  p.name = "p";
  p.root = *domain::ProjectPath::create(std::move(root));
  return p;
}

domain::StoreResult<domain::LiveState> FakeLiveStateStore::load() {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_load)) return std::unexpected(*e);
  return state_;
}

domain::StoreResult<void> FakeLiveStateStore::upsert(domain::LiveEntry entry) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_upsert)) return std::unexpected(*e);
  state_.upsert(std::move(entry));
  ++writes_;
  return {};
}

domain::StoreResult<void> FakeLiveStateStore::prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                                    std::size_t max_entries) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_prune)) return std::unexpected(*e);
  state_.prune(now_ms, static_cast<std::uint64_t>(max_age_ms), max_entries);
  ++writes_;
  return {};
}

domain::LiveState FakeLiveStateStore::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeLiveStateStore::set_state(domain::LiveState s) {
  std::lock_guard lock(mutex_);
  state_ = std::move(s);
}

int FakeLiveStateStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::unique_ptr<domain::ReplyWaiter> FakeInputMediator::enqueue(const domain::RuntimeAgentKey&,
                                                                domain::Ticket) {
  return nullptr;
}

std::unique_ptr<domain::ReplyWaiter> FakeInputMediator::enqueue_silent(
    const domain::RuntimeAgentKey&, domain::Ticket) {
  return nullptr;
}

void FakeInputMediator::preempt(const domain::RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  preempted_.push_back(key);
}

domain::AgentBusyState FakeInputMediator::busy_state(const domain::RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  auto it = busy_.find(key);
  if (it == busy_.end()) return domain::AgentIdle{};
  return it->second;
}

void FakeInputMediator::set_busy(const domain::RuntimeAgentKey& key, domain::AgentBusy busy) {
  std::lock_guard lock(mutex_);
  busy_.insert_or_assign(key, busy);
}

std::vector<domain::RuntimeAgentKey> FakeInputMediator::preempted() const {
  std::lock_guard lock(mutex_);
  return preempted_;
}

}  // namespace kavo::application::testing

namespace kavo::application::testing {

using domain::BackgroundTaskPortError;

domain::StoreResult<std::string> FakeAgentContextStore::read_context(const domain::Project&,
                                                                     domain::AgentId agent) {
  std::lock_guard lock(mutex_);
  if (auto it = context_texts.find(agent); it != context_texts.end()) return it->second;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<domain::AgentManifest> FakeAgentContextStore::load_manifest(
    const domain::Project& project) {
  std::lock_guard lock(mutex_);
  if (auto it = failures.find(project.id); it != failures.end()) return std::unexpected(it->second);
  if (auto it = manifests.find(project.id); it != manifests.end()) return it->second;
  return domain::AgentManifest{};
}

domain::StoreResult<void> FakeAgentContextStore::save_manifest(const domain::Project& project,
                                                               const domain::AgentManifest& m) {
  std::lock_guard lock(mutex_);
  manifests.insert_or_assign(project.id, m);
  return {};
}

domain::StoreResult<bool> FakeAgentContextStore::update_manifest(
    const domain::Project& project, const std::function<bool(domain::AgentManifest&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto it = failures.find(project.id); it != failures.end()) return std::unexpected(it->second);
  domain::AgentManifest manifest;
  if (auto it = manifests.find(project.id); it != manifests.end()) manifest = it->second;
  if (!change(manifest)) return false;
  manifests.insert_or_assign(project.id, std::move(manifest));
  return true;
}

Result<void, BackgroundTaskPortError> FakeBackgroundTaskStore::create(
    const domain::BackgroundTask& task) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_create)) return std::unexpected(*e);
  for (const auto& t : tasks_)
    if (t.id == task.id) return std::unexpected(BackgroundTaskPortError::AlreadyExists{});
  tasks_.push_back(task);
  return {};
}

Result<std::optional<domain::BackgroundTask>, BackgroundTaskPortError> FakeBackgroundTaskStore::get(
    domain::TaskId id) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_get)) return std::unexpected(*e);
  for (const auto& t : tasks_)
    if (t.id == id) return std::optional<domain::BackgroundTask>(t);
  return std::optional<domain::BackgroundTask>{};
}

Result<void, BackgroundTaskPortError> FakeBackgroundTaskStore::save(
    const domain::BackgroundTask& task) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_save)) return std::unexpected(*e);
  if (fail_every_save) return std::unexpected(*fail_every_save);
  for (auto& t : tasks_)
    if (t.id == task.id) {
      t = task;
      return {};
    }
  return std::unexpected(BackgroundTaskPortError::NotFound{});
}

Result<std::vector<domain::BackgroundTask>, BackgroundTaskPortError>
FakeBackgroundTaskStore::list_open_for_agent(domain::AgentId agent) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_open)) return std::unexpected(*e);
  std::vector<domain::BackgroundTask> out;
  for (const auto& t : tasks_)
    if (t.owner_agent_id == agent && !t.result) out.push_back(t);
  return out;
}

Result<std::vector<domain::BackgroundTask>, BackgroundTaskPortError>
FakeBackgroundTaskStore::list_undelivered_completions() {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_undelivered)) return std::unexpected(*e);
  std::vector<domain::BackgroundTask> out;
  for (const auto& t : tasks_)
    if (t.result && !t.completion_delivered) out.push_back(t);
  return out;
}

Result<void, BackgroundTaskPortError> FakeBackgroundTaskStore::mark_completion_delivered(
    domain::TaskId id) {
  std::lock_guard lock(mutex_);
  for (auto& t : tasks_)
    if (t.id == id) {
      t.completion_delivered = true;
      return {};
    }
  return std::unexpected(BackgroundTaskPortError::NotFound{});
}

std::vector<domain::BackgroundTask> FakeBackgroundTaskStore::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

void FakeBackgroundTaskStore::put(domain::BackgroundTask task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

domain::StoreResult<std::optional<domain::Handoff>> FakeHandoffStore::load(
    domain::ConversationId id) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_load)) return std::unexpected(*e);
  if (auto it = handoffs.find(id); it != handoffs.end())
    return std::optional<domain::Handoff>(it->second);
  return std::optional<domain::Handoff>{};
}

domain::StoreResult<void> FakeHandoffStore::save(domain::ConversationId id, domain::Handoff h) {
  std::lock_guard lock(mutex_);
  handoffs.insert_or_assign(id, std::move(h));
  return {};
}

domain::StoreResult<void> FakeConversationLog::append(domain::ConversationId id,
                                                      domain::ConversationTurn turn) {
  std::lock_guard lock(mutex_);
  turns[id].push_back(std::move(turn));
  return {};
}

domain::StoreResult<std::vector<domain::ConversationTurn>> FakeConversationLog::read(
    domain::ConversationId id, std::optional<domain::TurnId>) {
  std::lock_guard lock(mutex_);
  return turns[id];
}

domain::StoreResult<std::vector<domain::ConversationTurn>> FakeConversationLog::last(
    domain::ConversationId id, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_last)) return std::unexpected(*e);
  const auto& all = turns[id];
  const std::size_t from = all.size() > n ? all.size() - n : 0;
  return std::vector<domain::ConversationTurn>(all.begin() + from, all.end());
}

domain::ManifestEntry agent_entry(domain::AgentId id, std::string name) {
  domain::ManifestEntry e;
  e.agent_id = id;
  e.name = std::move(name);
  e.md_path = "agents/" + id.to_string() + ".md";
  e.profile_id = domain::ProfileId::new_random();
  return e;
}

}  // namespace kavo::application::testing
