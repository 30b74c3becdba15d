#include "backend/core/modules/background.hpp"

#include "application/background.hpp"
#include "backend/core/reconcile.hpp"
#include "backend/core/task_router.hpp"
#include "infrastructure/background_task/runner.hpp"

namespace kavo::backend::core {

namespace {

// A retry runs again what the runner started, as the runner kept it.
class RunnerArchive final : public application::BackgroundCommandArchive {
 public:
  explicit RunnerArchive(std::shared_ptr<infrastructure::CommandBackgroundRunner> runner)
      : runner_(std::move(runner)) {}
  std::optional<domain::SpawnSpec> spec_for(domain::TaskId task) override {
    return runner_->spec_for(task);
  }

 private:
  std::shared_ptr<infrastructure::CommandBackgroundRunner> runner_;
};

}  // namespace

BackgroundModule::BackgroundModule(const BackgroundModuleDeps& d)
    : background_tasks(d.tasks),
      background_runner(d.runner),
      spawn_background_command(std::make_shared<application::SpawnBackgroundCommand>(
          application::SpawnBackgroundCommandPorts{d.tasks, d.runner, d.clock, d.ids})),
      cancel_background_task(std::make_shared<application::CancelBackgroundTask>(
          application::CancelBackgroundTaskPorts{d.tasks, d.runner, d.clock})),
      retry_background_task(
          std::make_shared<application::RetryBackgroundTask>(application::RetryBackgroundTaskPorts{
              d.tasks, std::make_shared<RunnerArchive>(d.runner), spawn_background_command})),
      reconcile_background_tasks(d.reconcile) {}

}  // namespace kavo::backend::core
