#include "application/testing/fake_background_task_store.hpp"

#include <algorithm>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

using domain::BackgroundTaskPortError;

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

Result<std::vector<domain::BackgroundTask>, BackgroundTaskPortError>
FakeBackgroundTaskStore::list_for_project(domain::ProjectId project) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_for_project)) return std::unexpected(*e);
  std::vector<domain::BackgroundTask> out;
  for (const auto& t : tasks_)
    if (t.project_id == project && (!t.result || !t.completion_delivered)) out.push_back(t);
  sort_by_time(out, domain::BackgroundTaskTime::Created);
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

}  // namespace kavo::application::testing
