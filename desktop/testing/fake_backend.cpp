#include "desktop/testing/fake_backend.hpp"

#include <fmt/core.h>

#include "application/window/snapshot_windows.hpp"

namespace kavo::desktop::testing {

domain::StoreResult<void> MemoryWindowStateStore::save_window_state(
    const domain::layout::WindowStateSnapshot& s) {
  saved = s;
  if (log) log->push_back(fmt::format("save windows ({})", s.windows.size()));
  return {};
}

domain::StoreResult<domain::layout::WindowStateSnapshot>
MemoryWindowStateStore::load_window_state() {
  if (fail_load) return std::unexpected(domain::StoreError{domain::StoreError::NotFound{}});
  return stored;
}

FakeBackend::FakeBackend(std::vector<std::string>* log)
    : bus(std::make_shared<infrastructure::AsyncBroadcastEventBus>()), log_(log) {
  windows->log = log;
}

void FakeBackend::note(std::string entry) {
  std::lock_guard lock(mu_);
  if (log_) log_->push_back(std::move(entry));
}

std::unique_ptr<infrastructure::RawEventReceiver> FakeBackend::raw_receiver() {
  return bus->raw_receiver();
}

application::AppResult<application::AppExitWorkGuardState> FakeBackend::exit_work_guard(
    const std::vector<domain::ProjectId>& ids) {
  {
    std::lock_guard lock(mu_);
    guard_calls.push_back(ids);
  }
  note("guard");
  return guard;
}

void FakeBackend::snapshot_running_agents(const domain::ProjectId& project) {
  note(fmt::format("snapshot agents {}", project.to_string()));
}

void FakeBackend::snapshot_open_windows(std::vector<domain::layout::PersistedWindowState> list) {
  (void)application::SnapshotOpenWindows({windows}).execute(std::move(list));
}

void FakeBackend::kill_terminal(const domain::SessionId& session) {
  note(fmt::format("kill {}", session.to_string()));
}

void FakeBackend::stop_local_model_servers_on_exit() { note("stop model servers"); }

application::AppResult<application::HealthOutput> FakeBackend::health(
    std::optional<std::string> note_) {
  return application::HealthOutput{"0.3.0", true, 1700000000000, "corr", std::move(note_)};
}

}  // namespace kavo::desktop::testing
