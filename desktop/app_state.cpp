#include "desktop/app_state.hpp"

#include "backend/core/backend_core.hpp"
#include "desktop/core_backend.hpp"
#include "json/codec.hpp"

namespace kavo::desktop {

using backend::dto::FocusedProjectDto;

AppState::AppState(std::shared_ptr<backend::core::BackendCore> core_,
                   std::shared_ptr<ShellBackend> backend_,
                   std::shared_ptr<EmbeddedServerController> server)
    : core(std::move(core_)),
      backend(std::move(backend_)),
      pty_bridge(std::make_shared<PtyBridge>()),
      chat_bridge(std::make_shared<ChatBridge>()),
      embedded_server(std::move(server)) {}

std::shared_ptr<AppState> AppState::build_with_resource_dir(
    const std::string& app_data_dir, std::optional<std::string> resource_dir) {
  return over_core(backend::core::BackendCore::build(app_data_dir), app_data_dir,
                   std::move(resource_dir));
}

std::shared_ptr<AppState> AppState::over_core(std::shared_ptr<backend::core::BackendCore> core,
                                              const std::string& app_data_dir,
                                              std::optional<std::string> resource_dir) {
  auto backend = std::make_shared<CoreShellBackend>(core);
  return std::make_shared<AppState>(
      std::move(core), std::move(backend),
      EmbeddedServerController::with_resource_dir(app_data_dir, std::move(resource_dir)));
}

std::shared_ptr<AppState> AppState::with_backend(std::shared_ptr<ShellBackend> backend,
                                                 const std::string& app_data_dir,
                                                 std::optional<std::string> resource_dir) {
  return std::make_shared<AppState>(
      nullptr, std::move(backend),
      EmbeddedServerController::with_resource_dir(app_data_dir, std::move(resource_dir)));
}

std::optional<FocusedProjectDto> AppState::get_focused_project() const {
  std::lock_guard lock(focused_mu_);
  return focused_project_;
}

void AppState::set_focused_project(std::optional<FocusedProjectDto> project) {
  std::lock_guard lock(focused_mu_);
  focused_project_ = std::move(project);
}

}  // namespace kavo::desktop
