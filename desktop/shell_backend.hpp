// What the desktop shell needs of the backend core, and nothing more: the
// event bus, the window-state store, the open projects and their exit work
// guard, the running-agent snapshot, the terminals and the local model
// servers. `CoreShellBackend` implements it over the backend core; tests use
// the fake in desktop/testing/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "application/health.hpp"
#include "application/workstate/exit_guard.hpp"
#include "domain/ids.hpp"
#include "domain/layout/window_state.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::infrastructure {
class RawEventReceiver;
}  // namespace kavo::infrastructure

namespace kavo::desktop {

class ShellBackend {
 public:
  virtual ~ShellBackend() = default;

  // A new receiver; it sees every event published from now on.
  virtual std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver() = 0;
  virtual std::shared_ptr<domain::WindowStateStore> window_state_store() = 0;
  // The projects with an open watch, in no particular order.
  virtual std::vector<domain::ProjectId> open_project_ids() = 0;
  // Loads the projects in the given order and counts their work; the first
  // project that cannot be loaded, or whose work state fails, fails the
  // whole guard.
  virtual application::AppResult<application::AppExitWorkGuardState> exit_work_guard(
      const std::vector<domain::ProjectId>& projects) = 0;
  // Records in the project's layouts which agent cells run; failures are the
  // implementation's to drop.
  virtual void snapshot_running_agents(const domain::ProjectId& project) = 0;
  // Saves exactly these windows for the next start; failures are the
  // implementation's to drop.
  virtual void snapshot_open_windows(std::vector<domain::layout::PersistedWindowState> windows) = 0;
  virtual std::vector<domain::SessionId> terminal_handles() = 0;
  virtual void kill_terminal(const domain::SessionId& session) = 0;
  // Cancels model downloads, then stops the servers whose policy is to stop
  // with the application; the first failure is the implementation's to drop.
  virtual void stop_local_model_servers_on_exit() = 0;
  virtual application::AppResult<application::HealthOutput> health(
      std::optional<std::string> note) = 0;
};

}  // namespace kavo::desktop
