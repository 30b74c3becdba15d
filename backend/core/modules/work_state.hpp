// The state of the work: what a project still has running, the exit guard
// over every open project, the running-agent marks of the layouts and the
// open windows saved at the exit, the opening's reconcile steps, and the
// doors' health check.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class GetAppExitWorkGuardState;
class GetProjectWorkState;
class HealthUseCase;
class SnapshotOpenWindows;
class SnapshotRunningAgents;
}  // namespace kavo::application

namespace kavo::backend::core {

class AppBackgroundTaskStore;
class AppReconcileLiveState;
class ReconcileLayouts;

struct WorkStateModuleDeps {
  SharedPorts ports;
  std::shared_ptr<AppBackgroundTaskStore> background_tasks;
};

struct WorkStateModule {
  explicit WorkStateModule(const WorkStateModuleDeps& deps);

  // Closing a project counts terminal sessions only; the exit counts
  // structured sessions too, so a chat cell is offered for resume.
  std::shared_ptr<application::GetProjectWorkState> get_project_work_state;
  std::shared_ptr<application::GetAppExitWorkGuardState> get_app_exit_work_guard_state;
  std::shared_ptr<application::SnapshotRunningAgents> snapshot_running_agents;
  std::shared_ptr<application::SnapshotRunningAgents> snapshot_running_agents_on_exit;
  std::shared_ptr<application::SnapshotOpenWindows> snapshot_open_windows;
  // The opening's reconcile steps besides the background tasks'.
  std::shared_ptr<ReconcileLayouts> reconcile_layouts;
  std::shared_ptr<AppReconcileLiveState> reconcile_live_state;
  std::shared_ptr<application::HealthUseCase> health;
};

}  // namespace kavo::backend::core
