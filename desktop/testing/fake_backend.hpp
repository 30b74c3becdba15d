// A backend for the shell's tests: an in-memory window-state store, a real
// event bus, a guard result set by the test, and every shutdown step logged
// into a log the test may share with the fake window shell.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell_backend.hpp"
#include "domain/layout/window_state.hpp"
#include "domain/ports/window_state_store.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"

namespace kavo::desktop::testing {

class MemoryWindowStateStore final : public domain::WindowStateStore {
 public:
  domain::StoreResult<void> save_window_state(
      const domain::layout::WindowStateSnapshot& s) override;
  domain::StoreResult<domain::layout::WindowStateSnapshot> load_window_state() override;

  std::optional<domain::layout::WindowStateSnapshot> saved;
  domain::layout::WindowStateSnapshot stored;
  bool fail_load = false;
  std::vector<std::string>* log = nullptr;
};

class FakeBackend final : public ShellBackend {
 public:
  explicit FakeBackend(std::vector<std::string>* log = nullptr);

  std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver() override;
  std::shared_ptr<domain::WindowStateStore> window_state_store() override { return windows; }
  std::vector<domain::ProjectId> open_project_ids() override { return projects; }
  application::AppResult<application::AppExitWorkGuardState> exit_work_guard(
      const std::vector<domain::ProjectId>& ids) override;
  void snapshot_running_agents(const domain::ProjectId& project) override;
  // Through the real use case, over `windows`.
  void snapshot_open_windows(std::vector<domain::layout::PersistedWindowState> list) override;
  std::vector<domain::SessionId> terminal_handles() override { return terminals; }
  void kill_terminal(const domain::SessionId& session) override;
  void stop_local_model_servers_on_exit() override;
  application::AppResult<application::HealthOutput> health(
      std::optional<std::string> note) override;

  std::shared_ptr<infrastructure::AsyncBroadcastEventBus> bus;
  std::shared_ptr<MemoryWindowStateStore> windows = std::make_shared<MemoryWindowStateStore>();
  std::vector<domain::ProjectId> projects;
  std::vector<domain::SessionId> terminals;
  application::AppResult<application::AppExitWorkGuardState> guard =
      application::AppExitWorkGuardState{};
  // The projects each guard computation was asked for.
  std::vector<std::vector<domain::ProjectId>> guard_calls;

 private:
  void note(std::string entry);
  std::mutex mu_;
  std::vector<std::string>* log_;
};

}  // namespace kavo::desktop::testing
