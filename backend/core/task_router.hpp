// The core's one BackgroundTaskStore. Tasks live in their own project's
// folder; callers name a task by id or hand over a record, so the router
// finds the project's file store: from the task's project id, from what it
// remembers of the task, or by asking the known projects in turn. One file
// store per project serves the whole process, so that the store's index
// and its locks see every change.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/store/background_task/store.hpp"

namespace kavo::backend::core {

using TaskResult = domain::BackgroundTaskPortError;

class AppBackgroundTaskStore final : public domain::BackgroundTaskStore {
 public:
  explicit AppBackgroundTaskStore(std::shared_ptr<domain::ProjectStore> projects)
      : projects_(std::move(projects)) {}

  Result<void, TaskResult> create(const domain::BackgroundTask& task) override;
  Result<std::optional<domain::BackgroundTask>, TaskResult> get(domain::TaskId id) override;
  Result<void, TaskResult> save(const domain::BackgroundTask& task) override;
  Result<std::vector<domain::BackgroundTask>, TaskResult> list_open_for_agent(
      domain::AgentId agent) override;
  Result<std::vector<domain::BackgroundTask>, TaskResult> list_undelivered_completions() override;
  Result<void, TaskResult> mark_completion_delivered(domain::TaskId id) override;
  Result<std::vector<domain::BackgroundTask>, TaskResult> list_for_project(
      domain::ProjectId project) override;

  // The project's file store, made on first use; the store error with the
  // project store's text when the project cannot be loaded.
  Result<std::shared_ptr<infrastructure::store::FsBackgroundTaskStore>, TaskResult>
  store_for_project(domain::ProjectId project);
  void remember(domain::TaskId task, domain::ProjectId project);
  Result<std::optional<domain::ProjectId>, TaskResult> project_for_task(domain::TaskId task);
  Result<std::vector<domain::BackgroundTask>, TaskResult> list_undelivered_for_project(
      domain::ProjectId project);

  // Fails the project's running and waiting tasks outside `live` (see
  // FsBackgroundTaskStore::reconcile_boot) and remembers every task named
  // in the report.
  Result<infrastructure::store::BackgroundTaskReconcileReport, TaskResult> reconcile_project_boot(
      domain::ProjectId project, const std::set<domain::TaskId>& live, std::uint64_t now_ms);

  // The ids of the tasks this process created through the router: their
  // runtime is held here, so a reopened project keeps them running.
  std::set<domain::TaskId> created_here() const;

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  mutable std::mutex stores_mutex_;
  std::map<domain::ProjectId, std::shared_ptr<infrastructure::store::FsBackgroundTaskStore>>
      stores_;
  mutable std::mutex tasks_mutex_;
  std::unordered_map<domain::TaskId, domain::ProjectId> tasks_;
  std::set<domain::TaskId> created_;
};

}  // namespace kavo::backend::core
