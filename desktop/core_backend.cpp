#include "desktop/core_backend.hpp"

#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/health.hpp"
#include "application/layout/snapshot.hpp"
#include "application/layout/store.hpp"
#include "application/terminal/registry.hpp"
#include "application/window/snapshot_windows.hpp"
#include "application/workstate/exit_guard.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/work_state.hpp"
#include "base/invariant.hpp"
#include "diag/diag.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/ports/window_state_store.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"

namespace kavo::desktop {

namespace app = application;

CoreShellBackend::CoreShellBackend(std::shared_ptr<backend::core::BackendCore> core)
    : core_(std::move(core)),
      bus_(std::dynamic_pointer_cast<infrastructure::AsyncBroadcastEventBus>(
          core_->ports->event_bus)) {
  KAVO_INVARIANT(bus_ != nullptr, "the backend core's event bus is not the broadcast bus");
}

std::unique_ptr<infrastructure::RawEventReceiver> CoreShellBackend::raw_receiver() {
  return bus_->raw_receiver();
}

std::shared_ptr<domain::WindowStateStore> CoreShellBackend::window_state_store() {
  return core_->ports->window_state_store;
}

std::vector<domain::ProjectId> CoreShellBackend::open_project_ids() {
  return core_->runtime->open_project_ids();
}

app::AppResult<app::AppExitWorkGuardState> CoreShellBackend::exit_work_guard(
    const std::vector<domain::ProjectId>& ids) {
  std::vector<domain::Project> projects;
  for (const domain::ProjectId& id : ids)
    projects.push_back(KAVO_TRY(core_->ports->project_store->load_project(id)));
  return core_->work_state->get_app_exit_work_guard_state->execute(projects);
}

void CoreShellBackend::snapshot_running_agents(const domain::ProjectId& id) {
  // A project that never had layouts has no agent cell to record; reading
  // them would write a default document into it on the way out.
  if (auto project = core_->ports->project_store->load_project(id)) {
    const bool none = !core_->ports->fs->exists(app::layouts_path(*project)).value_or(true) &&
                      !core_->ports->fs->exists(app::legacy_path(*project)).value_or(true);
    if (none) return;
  }
  (void)core_->work_state->snapshot_running_agents_on_exit->execute(id);
}

void CoreShellBackend::snapshot_open_windows(
    std::vector<domain::layout::PersistedWindowState> windows) {
  (void)core_->work_state->snapshot_open_windows->execute(std::move(windows));
}

std::vector<domain::SessionId> CoreShellBackend::terminal_handles() {
  return core_->ports->terminal_sessions->handles();
}

void CoreShellBackend::kill_terminal(const domain::SessionId& session) {
  (void)core_->ports->pty->kill(session);
}

// Downloads in progress are cancelled and the stopOnAppExit servers this
// run started are killed; the others keep running. A failed kill is only
// noted: the exit goes on.
void CoreShellBackend::stop_local_model_servers_on_exit() {
  if (auto stopped = core_->model_servers->ensure->stop_on_app_exit(); !stopped)
    diag::diag("[shutdown] model server stop failed: " + stopped.error().message());
}

app::AppResult<app::HealthOutput> CoreShellBackend::health(std::optional<std::string> note) {
  return core_->work_state->health->execute(std::move(note));
}

}  // namespace kavo::desktop
