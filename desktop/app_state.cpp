#include "desktop/app_state.hpp"

#include "json/codec.hpp"

namespace kavo::desktop {

AppState::AppState(std::shared_ptr<ShellBackend> core_,
                   std::shared_ptr<EmbeddedServerController> server)
    : core(std::move(core_)),
      pty_bridge(std::make_shared<PtyBridge>()),
      chat_bridge(std::make_shared<ChatBridge>()),
      embedded_server(std::move(server)) {}

std::shared_ptr<AppState> AppState::build_with_resource_dir(
    std::shared_ptr<ShellBackend> core, const std::string& app_data_dir,
    std::optional<std::string> resource_dir) {
  return std::make_shared<AppState>(std::move(core), EmbeddedServerController::with_resource_dir(
                                                         app_data_dir, std::move(resource_dir)));
}

std::optional<FocusedProjectDto> AppState::get_focused_project() const {
  std::lock_guard lock(focused_mu_);
  return focused_project_;
}

void AppState::set_focused_project(std::optional<FocusedProjectDto> project) {
  std::lock_guard lock(focused_mu_);
  focused_project_ = std::move(project);
}

constexpr auto json_schema(json::Tag<FocusedProjectDto>) {
  using R = FocusedProjectDto;
  return json::record<R>("FocusedProjectDto", json::required("id", &R::id),
                         json::required("name", &R::name), json::required("root", &R::root));
}
KAVO_JSON_DEFINE(FocusedProjectDto)

constexpr auto json_schema(json::Tag<FocusedProjectChangedEventDto>) {
  using R = FocusedProjectChangedEventDto;
  return json::record<R>("FocusedProjectChangedEventDto", json::optional("project", &R::project));
}
KAVO_JSON_DEFINE(FocusedProjectChangedEventDto)

}  // namespace kavo::desktop
