#include "infrastructure/store/background_task/store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "diag/diag.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/store/document.hpp"

namespace kavo::infrastructure::store {

using domain::BackgroundTask;
using domain::BackgroundTaskPortError;
using domain::TaskId;
using Error = BackgroundTaskPortError;

namespace {

bool is_open(const BackgroundTask& t) { return !domain::is_terminal(t.state); }

bool pending_delivery(const BackgroundTask& t) {
  return domain::is_terminal(t.state) && !t.completion_delivered;
}

Error invalid_task(const domain::BackgroundTaskError& e) { return Error::Invalid{e.message()}; }

BackgroundTask* find(TaskDoc& doc, TaskId id) {
  for (auto& t : doc.tasks)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace

RegistryIndex RegistryIndex::from_state(const TaskDocs& docs) {
  RegistryIndex index;
  for (const auto& [project, doc] : docs) {
    for (const auto& t : doc.tasks) {
      index.task_projects.insert_or_assign(t.id, t.project_id);
      if (is_open(t)) index.open_by_owner[t.owner_agent_id].insert_or_assign(t.id, t);
    }
  }
  index.loaded = true;
  return index;
}

FsBackgroundTaskStore::FsBackgroundTaskStore(std::string_view root,
                                             std::optional<domain::ProjectId> project)
    : folder_(document::join(root, {".kavoi", "background-tasks"})), project_(project) {}

// Whoever reads the error must be able to find the document.
Error FsBackgroundTaskStore::named(const std::string& path, const std::string& why) const {
  if (project_) return Error::Store{fmt::format("{} (project {}): {}", path, *project_, why)};
  return Error::Store{fmt::format("{}: {}", path, why)};
}

bool FsBackgroundTaskStore::own_document(const std::string& path, const TaskDoc& doc) const {
  if (!project_ || doc.project_id == *project_) return true;
  std::lock_guard guard(reported_mutex_);
  if (reported_.insert(path).second)
    diag::diag(fmt::format(
        "[background-task] task document left out: {} names project {}, not its folder's {}", path,
        doc.project_id, *project_));
  return false;
}

std::string FsBackgroundTaskStore::path_for_project(domain::ProjectId project) const {
  return document::join(folder_, {fmt::format("{}.json", project)});
}

Result<TaskDoc, Error> FsBackgroundTaskStore::read_doc_path(const std::string& path) const {
  auto unreadable = [&](const std::string& why) { return named(path, why); };
  LocalFileSystem fs;
  auto bytes = fs.read(path);
  if (!bytes) {
    if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value))
      return std::unexpected(Error::NotFound{});
    return std::unexpected(unreadable(bytes.error().message()));
  }
  auto doc = read_task_doc(*bytes);
  if (!doc) return std::unexpected(unreadable(doc.error().text()));
  return std::move(*doc);
}

Result<TaskDoc, Error> FsBackgroundTaskStore::read_doc(domain::ProjectId project) const {
  auto doc = read_doc_path(path_for_project(project));
  if (!doc && std::holds_alternative<Error::NotFound>(doc.error().value))
    return TaskDoc{1, project, {}};
  return doc;
}

Result<TaskDocs, Error> FsBackgroundTaskStore::read_all_docs() const {
  LocalFileSystem fs;
  auto entries = fs.list(folder_);
  if (!entries) {
    if (std::holds_alternative<domain::FsError::NotFound>(entries.error().value)) return TaskDocs{};
    return std::unexpected(named(folder_, entries.error().message()));
  }
  TaskDocs docs;
  for (const auto& entry : *entries) {
    if (std::filesystem::path(entry.name).extension() != ".json") continue;
    const std::string path = document::join(folder_, {entry.name});
    auto doc = KAVO_TRY(read_doc_path(path));
    if (!own_document(path, doc)) continue;
    const auto project = doc.project_id;
    docs.insert_or_assign(project, std::move(doc));
  }
  return docs;
}

Result<void, Error> FsBackgroundTaskStore::write_doc(const TaskDoc& doc) const {
  // A unique temporary sibling, then a rename: a failure leaves the old
  // document in place.
  if (auto written = issues::write_atomic(path_for_project(doc.project_id), write_task_doc(doc));
      !written) {
    const auto* store = std::get_if<domain::IssueStoreError::Store>(&written.error().value);
    return std::unexpected(Error::Store{store ? store->text : written.error().message()});
  }
  return {};
}

Result<void, Error> FsBackgroundTaskStore::ensure_registry_loaded() {
  {
    std::shared_lock read(registry_mutex_);
    if (registry_.loaded) return {};
  }
  auto docs = KAVO_TRY(read_all_docs());
  std::unique_lock write(registry_mutex_);
  // Another loader or a write may have come first; its index is newer.
  if (registry_.loaded) return {};
  registry_ = RegistryIndex::from_state(docs);
  return {};
}

void FsBackgroundTaskStore::update_registry_for_task(const BackgroundTask& task) {
  std::unique_lock write(registry_mutex_);
  registry_.loaded = true;
  registry_.task_projects.insert_or_assign(task.id, task.project_id);
  for (auto& [owner, open] : registry_.open_by_owner) open.erase(task.id);
  if (is_open(task)) registry_.open_by_owner[task.owner_agent_id].insert_or_assign(task.id, task);
}

std::optional<domain::ProjectId> FsBackgroundTaskStore::find_task_project(TaskId id) const {
  std::shared_lock read(registry_mutex_);
  const auto it = registry_.task_projects.find(id);
  if (it == registry_.task_projects.end()) return std::nullopt;
  return it->second;
}

Result<void, Error> FsBackgroundTaskStore::create(const BackgroundTask& task) {
  KAVO_TRY(ensure_registry_loaded());
  if (find_task_project(task.id)) return std::unexpected(Error::AlreadyExists{});
  auto held = document::lock(path_for_project(task.project_id));
  auto doc = KAVO_TRY(read_doc(task.project_id));
  if (find(doc, task.id)) return std::unexpected(Error::AlreadyExists{});
  doc.tasks.push_back(task);
  KAVO_TRY(write_doc(doc));
  update_registry_for_task(task);
  return {};
}

Result<std::optional<BackgroundTask>, Error> FsBackgroundTaskStore::get(TaskId id) {
  KAVO_TRY(ensure_registry_loaded());
  const auto project = find_task_project(id);
  if (!project) return std::optional<BackgroundTask>{};
  auto doc = KAVO_TRY(read_doc(*project));
  if (const auto* t = find(doc, id)) return std::optional<BackgroundTask>{*t};
  return std::optional<BackgroundTask>{};
}

Result<void, Error> FsBackgroundTaskStore::save(const BackgroundTask& task) {
  KAVO_TRY(ensure_registry_loaded());
  auto held = document::lock(path_for_project(task.project_id));
  auto doc = KAVO_TRY(read_doc(task.project_id));
  auto* stored = find(doc, task.id);
  if (!stored) return std::unexpected(Error::NotFound{});
  *stored = task;
  KAVO_TRY(write_doc(doc));
  update_registry_for_task(task);
  return {};
}

Result<std::vector<BackgroundTask>, Error> FsBackgroundTaskStore::list_open_for_agent(
    domain::AgentId agent) {
  KAVO_TRY(ensure_registry_loaded());
  std::vector<BackgroundTask> tasks;
  {
    std::shared_lock read(registry_mutex_);
    if (const auto it = registry_.open_by_owner.find(agent); it != registry_.open_by_owner.end())
      for (const auto& [id, t] : it->second) tasks.push_back(t);
  }
  sort_by_time(tasks, domain::BackgroundTaskTime::Created);
  return tasks;
}

Result<std::vector<BackgroundTask>, Error> FsBackgroundTaskStore::list_undelivered_completions() {
  const auto docs = KAVO_TRY(read_all_docs());
  std::vector<BackgroundTask> tasks;
  for (const auto& [project, doc] : docs)
    for (const auto& t : doc.tasks)
      if (pending_delivery(t)) tasks.push_back(t);
  sort_by_time(tasks, domain::BackgroundTaskTime::Updated);
  return tasks;
}

Result<std::vector<BackgroundTask>, Error> FsBackgroundTaskStore::list_for_project(
    domain::ProjectId project) {
  const auto docs = KAVO_TRY(read_all_docs());
  std::vector<BackgroundTask> tasks;
  if (const auto doc = docs.find(project); doc != docs.end())
    for (const auto& t : doc->second.tasks)
      if (t.project_id == project && (is_open(t) || pending_delivery(t))) tasks.push_back(t);
  sort_by_time(tasks, domain::BackgroundTaskTime::Created);
  return tasks;
}

Result<void, Error> FsBackgroundTaskStore::mark_completion_delivered(TaskId id) {
  KAVO_TRY(ensure_registry_loaded());
  const auto project = find_task_project(id);
  if (!project) return std::unexpected(Error::NotFound{});
  // Held from the read to the write, so a concurrent save is not undone.
  auto held = document::lock(path_for_project(*project));
  auto doc = KAVO_TRY(read_doc(*project));
  auto* stored = find(doc, id);
  if (!stored) return std::unexpected(Error::NotFound{});
  auto marked = stored->mark_completion_delivered();
  if (!marked) {
    if (std::holds_alternative<domain::BackgroundTaskError::CompletionAlreadyDelivered>(
            marked.error().value))
      return {};
    return std::unexpected(invalid_task(marked.error()));
  }
  *stored = *marked;
  KAVO_TRY(write_doc(doc));
  update_registry_for_task(*marked);
  return {};
}

Result<BackgroundTaskReconcileReport, Error> FsBackgroundTaskStore::reconcile_boot(
    const std::set<TaskId>& live, std::uint64_t now_ms) {
  LocalFileSystem fs;
  auto entries = fs.list(folder_);
  if (!entries && !std::holds_alternative<domain::FsError::NotFound>(entries.error().value))
    return std::unexpected(named(folder_, entries.error().message()));
  // Every document stays locked from its first read to the last write, so
  // no change another writer makes meanwhile is lost. Locks are taken in
  // one order; other writers hold one at a time.
  std::set<std::string> paths;
  if (entries)
    for (const auto& entry : *entries)
      if (std::filesystem::path(entry.name).extension() == ".json")
        paths.insert(document::join(folder_, {entry.name}));
  std::vector<document::Lock> held;
  held.reserve(paths.size());
  for (const auto& path : paths) held.push_back(document::lock(path));

  TaskDocs docs;
  for (const auto& path : paths) {
    auto doc = KAVO_TRY(read_doc_path(path));
    if (!own_document(path, doc)) continue;
    const auto project = doc.project_id;
    docs.insert_or_assign(project, std::move(doc));
  }
  for (const auto& [project, doc] : docs) {
    const std::string path = path_for_project(project);
    if (paths.insert(path).second) held.push_back(document::lock(path));
  }

  BackgroundTaskReconcileReport report;
  std::vector<const TaskDoc*> changed;
  for (auto& [project, doc] : docs) {
    bool doc_changed = false;
    for (auto& t : doc.tasks) {
      if (is_open(t) && !live.contains(t.id)) {
        // Never earlier than the task's last update. A queued task never
        // ran, and no runner of this process will take it: it is stopped.
        const std::uint64_t at = std::max(now_ms, t.updated_at_ms);
        auto failed = t.state == domain::BackgroundTaskState::Queued
                          ? t.complete(domain::TaskCancelled{at, std::string(kLostRuntimeText)})
                          : t.complete(domain::TaskFailure{
                                at, std::nullopt, std::string(kLostRuntimeText), {}, {}});
        if (!failed) return std::unexpected(invalid_task(failed.error()));
        t = *failed;
        doc_changed = true;
        report.failed.push_back(t.id);
        report.pending_delivery.push_back(t.id);
      } else if (pending_delivery(t)) {
        report.pending_delivery.push_back(t.id);
      }
    }
    if (doc_changed) changed.push_back(&doc);
  }
  for (const TaskDoc* doc : changed) KAVO_TRY(write_doc(*doc));

  auto index = RegistryIndex::from_state(docs);
  std::unique_lock write(registry_mutex_);
  registry_ = std::move(index);
  return report;
}

}  // namespace kavo::infrastructure::store
