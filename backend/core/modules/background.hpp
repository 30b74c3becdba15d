// Background commands: their tasks, starting, cancelling and retrying
// one, and the reconciliation of a project's tasks when it opens.
#pragma once

#include <memory>

namespace kavo::domain {
class Clock;
class IdGenerator;
}  // namespace kavo::domain
namespace kavo::application {
class CancelBackgroundTask;
class RetryBackgroundTask;
class SpawnBackgroundCommand;
}  // namespace kavo::application
namespace kavo::infrastructure {
class CommandBackgroundRunner;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

class AppBackgroundTaskStore;
class AppReconcileBackgroundTasks;

struct BackgroundModuleDeps {
  std::shared_ptr<AppBackgroundTaskStore> tasks;
  std::shared_ptr<infrastructure::CommandBackgroundRunner> runner;
  // Hands a reopened project's undelivered completions to the core's
  // dispatcher.
  std::shared_ptr<AppReconcileBackgroundTasks> reconcile;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::IdGenerator> ids;
};

struct BackgroundModule {
  explicit BackgroundModule(const BackgroundModuleDeps& deps);

  std::shared_ptr<AppBackgroundTaskStore> background_tasks;
  std::shared_ptr<infrastructure::CommandBackgroundRunner> background_runner;
  std::shared_ptr<application::SpawnBackgroundCommand> spawn_background_command;
  std::shared_ptr<application::CancelBackgroundTask> cancel_background_task;
  std::shared_ptr<application::RetryBackgroundTask> retry_background_task;
  std::shared_ptr<AppReconcileBackgroundTasks> reconcile_background_tasks;
};

}  // namespace kavo::backend::core
