#include "desktop/shell_backend.hpp"

#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/store/window_state.hpp"

namespace kavo::desktop {

StandaloneBackend::StandaloneBackend(std::string app_data_dir)
    : bus_(std::make_shared<infrastructure::AsyncBroadcastEventBus>()),
      windows_(std::make_shared<infrastructure::store::window_state::FsWindowStateStore>(
          std::move(app_data_dir), std::make_shared<infrastructure::LocalFileSystem>())),
      health_(std::make_shared<application::HealthUseCase>(
          std::make_shared<infrastructure::SystemClock>(),
          std::make_shared<infrastructure::UuidGenerator>(), bus_)) {}

std::unique_ptr<infrastructure::RawEventReceiver> StandaloneBackend::raw_receiver() {
  return bus_->raw_receiver();
}

std::shared_ptr<domain::WindowStateStore> StandaloneBackend::window_state_store() {
  return windows_;
}

application::AppResult<application::AppExitWorkGuardState> StandaloneBackend::exit_work_guard(
    const std::vector<domain::ProjectId>&) {
  return application::AppExitWorkGuardState{};
}

application::AppResult<application::HealthOutput> StandaloneBackend::health(
    std::optional<std::string> note) {
  return health_->execute(std::move(note));
}

}  // namespace kavo::desktop
