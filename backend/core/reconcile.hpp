// Reconciles a project's background tasks when the project opens: tasks
// that lost their runtime at the last exit are failed, and completions not
// yet delivered are handed on (to the completion dispatcher, or marked
// delivered when they are only to be recorded). Tasks this process started
// through the router still run here and are left alone.
#pragma once

#include <memory>

#include "application/error.hpp"
#include "backend/core/task_router.hpp"
#include "infrastructure/background_task/sink.hpp"

namespace kavo::backend::core {

class AppReconcileBackgroundTasks {
 public:
  AppReconcileBackgroundTasks(
      std::shared_ptr<domain::ProjectStore> projects, std::shared_ptr<AppBackgroundTaskStore> tasks,
      std::shared_ptr<domain::Clock> clock,
      infrastructure::Sender<infrastructure::BackgroundTaskReadyToDeliver> completions)
      : projects_(std::move(projects)),
        tasks_(std::move(tasks)),
        clock_(std::move(clock)),
        completions_(std::move(completions)) {}

  application::AppResult<void> execute(domain::ProjectId project);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<AppBackgroundTaskStore> tasks_;
  std::shared_ptr<domain::Clock> clock_;
  infrastructure::Sender<infrastructure::BackgroundTaskReadyToDeliver> completions_;
};

}  // namespace kavo::backend::core
