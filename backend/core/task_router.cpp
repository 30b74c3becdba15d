#include "backend/core/task_router.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "diag/diag.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::backend::core {

using domain::BackgroundTask;
using infrastructure::store::FsBackgroundTaskStore;
using Error = domain::BackgroundTaskPortError;

namespace {

Error store_error(const domain::StoreError& e) { return Error::Store{e.message()}; }

// One project that cannot be read must not hide the others' tasks: it is
// left out of a list that spans projects, and said so.
void not_listed(domain::ProjectId project, const Error& e) {
  diag::diag(
      fmt::format("[background-task] tasks of project {} not listed: {}", project, e.message()));
}

}  // namespace

Result<std::shared_ptr<FsBackgroundTaskStore>, Error> AppBackgroundTaskStore::store_for_project(
    domain::ProjectId project) {
  {
    std::lock_guard lock(stores_mutex_);
    if (const auto it = stores_.find(project); it != stores_.end()) return it->second;
  }
  auto loaded = projects_->load_project(project);
  if (!loaded) return std::unexpected(store_error(loaded.error()));
  auto made = std::make_shared<FsBackgroundTaskStore>(loaded->root.text(), project);
  std::lock_guard lock(stores_mutex_);
  // A store put there meanwhile is the project's one store.
  const auto [it, inserted] = stores_.emplace(project, std::move(made));
  return it->second;
}

void AppBackgroundTaskStore::remember(domain::TaskId task, domain::ProjectId project) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.insert_or_assign(task, project);
}

std::set<domain::TaskId> AppBackgroundTaskStore::created_here() const {
  std::lock_guard lock(tasks_mutex_);
  return created_;
}

Result<std::optional<domain::ProjectId>, Error> AppBackgroundTaskStore::project_for_task(
    domain::TaskId task) {
  {
    std::lock_guard lock(tasks_mutex_);
    if (const auto it = tasks_.find(task); it != tasks_.end())
      return std::optional<domain::ProjectId>(it->second);
  }
  auto projects = projects_->list_projects();
  if (!projects) return std::unexpected(store_error(projects.error()));
  // A project that cannot be read may hold the task: when no other does,
  // that is the answer, not "no such task".
  std::optional<Error> unread;
  for (const auto& p : *projects) {
    auto store = store_for_project(p.id);
    auto found = store
                     ? (*store)->get(task)
                     : Result<std::optional<BackgroundTask>, Error>(std::unexpected(store.error()));
    if (!found) {
      if (!unread) unread = found.error();
      continue;
    }
    if (*found) {
      remember(task, p.id);
      return std::optional<domain::ProjectId>(p.id);
    }
  }
  if (unread) return std::unexpected(*unread);
  return std::optional<domain::ProjectId>();
}

Result<std::vector<BackgroundTask>, Error> AppBackgroundTaskStore::list_open_for_agent(
    domain::AgentId agent) {
  auto projects = projects_->list_projects();
  if (!projects) return std::unexpected(store_error(projects.error()));
  std::vector<BackgroundTask> all;
  for (const auto& p : *projects) {
    auto store = store_for_project(p.id);
    auto open = store ? (*store)->list_open_for_agent(agent)
                      : Result<std::vector<BackgroundTask>, Error>(std::unexpected(store.error()));
    if (!open) {
      not_listed(p.id, open.error());
      continue;
    }
    all.insert(all.end(), open->begin(), open->end());
  }
  for (const auto& t : all) remember(t.id, t.project_id);
  sort_by_time(all, domain::BackgroundTaskTime::Created);
  return all;
}

Result<std::vector<BackgroundTask>, Error> AppBackgroundTaskStore::list_undelivered_for_project(
    domain::ProjectId project) {
  auto store = KAVO_TRY(store_for_project(project));
  auto tasks = KAVO_TRY(store->list_undelivered_completions());
  std::erase_if(tasks, [&](const BackgroundTask& t) { return t.project_id != project; });
  for (const auto& t : tasks) remember(t.id, t.project_id);
  return tasks;
}

Result<std::vector<BackgroundTask>, Error> AppBackgroundTaskStore::list_undelivered_completions() {
  auto projects = projects_->list_projects();
  if (!projects) return std::unexpected(store_error(projects.error()));
  std::vector<BackgroundTask> all;
  for (const auto& p : *projects) {
    auto tasks = list_undelivered_for_project(p.id);
    if (!tasks) {
      not_listed(p.id, tasks.error());
      continue;
    }
    all.insert(all.end(), tasks->begin(), tasks->end());
  }
  sort_by_time(all, domain::BackgroundTaskTime::Updated);
  return all;
}

Result<std::vector<BackgroundTask>, Error> AppBackgroundTaskStore::list_for_project(
    domain::ProjectId project) {
  auto store = store_for_project(project);
  if (!store) {
    // A project the project store does not know holds no task.
    auto loaded = projects_->load_project(project);
    if (!loaded && std::holds_alternative<domain::StoreError::NotFound>(loaded.error().value))
      return std::vector<BackgroundTask>{};
    return std::unexpected(store.error());
  }
  auto tasks = KAVO_TRY((*store)->list_for_project(project));
  for (const auto& t : tasks) remember(t.id, t.project_id);
  return tasks;
}

Result<std::optional<BackgroundTask>, Error> AppBackgroundTaskStore::get(domain::TaskId id) {
  const auto project = KAVO_TRY(project_for_task(id));
  if (!project) return std::optional<BackgroundTask>();
  auto store = KAVO_TRY(store_for_project(*project));
  auto found = KAVO_TRY(store->get(id));
  if (found) remember(found->id, found->project_id);
  return found;
}

Result<void, Error> AppBackgroundTaskStore::create(const BackgroundTask& task) {
  auto store = KAVO_TRY(store_for_project(task.project_id));
  KAVO_TRY(store->create(task));
  std::lock_guard lock(tasks_mutex_);
  tasks_.insert_or_assign(task.id, task.project_id);
  created_.insert(task.id);
  return {};
}

Result<void, Error> AppBackgroundTaskStore::save(const BackgroundTask& task) {
  auto store = KAVO_TRY(store_for_project(task.project_id));
  KAVO_TRY(store->save(task));
  remember(task.id, task.project_id);
  return {};
}

Result<void, Error> AppBackgroundTaskStore::mark_completion_delivered(domain::TaskId id) {
  const auto project = KAVO_TRY(project_for_task(id));
  if (!project) return std::unexpected(Error::NotFound{});
  auto store = KAVO_TRY(store_for_project(*project));
  return store->mark_completion_delivered(id);
}

Result<infrastructure::store::BackgroundTaskReconcileReport, Error>
AppBackgroundTaskStore::reconcile_project_boot(domain::ProjectId project,
                                               const std::set<domain::TaskId>& live,
                                               std::uint64_t now_ms) {
  auto store = KAVO_TRY(store_for_project(project));
  auto report = KAVO_TRY(store->reconcile_boot(live, now_ms));
  for (const auto id : report.failed) remember(id, project);
  for (const auto id : report.pending_delivery) remember(id, project);
  return report;
}

}  // namespace kavo::backend::core
