// The windowed mode's `ShellBackend`: the shell's narrow view of the real
// backend core. Built over the core that `AppState` holds; the core stays
// the caller's to shut down.
#pragma once

#include <memory>

#include "backend/core/backend_core.hpp"
#include "desktop/shell_backend.hpp"

namespace kavo::infrastructure {
class AsyncBroadcastEventBus;
}  // namespace kavo::infrastructure

namespace kavo::desktop {

class CoreShellBackend final : public ShellBackend {
 public:
  explicit CoreShellBackend(std::shared_ptr<backend::core::BackendCore> core);

  std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver() override;
  std::shared_ptr<domain::WindowStateStore> window_state_store() override;
  std::vector<domain::ProjectId> open_project_ids() override;
  application::AppResult<application::AppExitWorkGuardState> exit_work_guard(
      const std::vector<domain::ProjectId>& projects) override;
  void snapshot_running_agents(const domain::ProjectId& project) override;
  void snapshot_open_windows(std::vector<domain::layout::PersistedWindowState> windows) override;
  std::vector<domain::SessionId> terminal_handles() override;
  void kill_terminal(const domain::SessionId& session) override;
  void stop_local_model_servers_on_exit() override;
  application::AppResult<application::HealthOutput> health(
      std::optional<std::string> note) override;

 private:
  std::shared_ptr<backend::core::BackendCore> core_;
  std::shared_ptr<infrastructure::AsyncBroadcastEventBus> bus_;
};

}  // namespace kavo::desktop
