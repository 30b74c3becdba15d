// Background tasks held in memory, for use-case tests. Safe from several
// threads.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "domain/ports/background_task_store.hpp"
#include "domain/work/background_task.hpp"

namespace kavo::application::testing {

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
  Result<std::vector<domain::BackgroundTask>, domain::BackgroundTaskPortError> list_for_project(
      domain::ProjectId project) override;

  // One-shot failures of each operation.
  std::optional<domain::BackgroundTaskPortError> fail_create, fail_get, fail_save, fail_open,
      fail_undelivered, fail_for_project;
  // Every later save fails with this while set.
  std::optional<domain::BackgroundTaskPortError> fail_every_save;
  std::vector<domain::BackgroundTask> tasks() const;
  void put(domain::BackgroundTask task);

 private:
  mutable std::mutex mutex_;
  std::vector<domain::BackgroundTask> tasks_;
};

}  // namespace kavo::application::testing
