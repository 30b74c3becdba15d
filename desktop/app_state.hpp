// The desktop application's shared state: the backend core, the terminal
// and chat output bridges, the embedded-server controller and the focused
// project. Built once by the setup step; every command, start-up task and
// the shutdown reach the backend only through it.
//
// A command body gets it as `Call::state` (desktop/ipc/router.hpp) and
// reaches the core's use cases through its modules (`state->core`), including
// only the modules it calls, and the window's own bridges and threads
// through the door (desktop/commands/window_door.hpp).
// The shell's own bodies and the shutdown use the narrower `state->backend`,
// which tests replace with a fake; over such a fake `core` is null.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/dto/window.hpp"
#include "desktop/chat/chat_bridge.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/shell_backend.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::desktop {

namespace commands {
class WindowDoor;
}

class AppState {
 public:
  // Builds the backend core over the data folder; `resource_dir` is the
  // installation's, when known. The core's threads run until
  // `core->shutdown()`.
  static std::shared_ptr<AppState> build_with_resource_dir(const std::string& app_data_dir,
                                                           std::optional<std::string> resource_dir);
  // Over a core the caller built (tests with their own core settings).
  static std::shared_ptr<AppState> over_core(std::shared_ptr<backend::core::BackendCore> core,
                                             const std::string& app_data_dir,
                                             std::optional<std::string> resource_dir);
  // Over a backend the caller built, without a core (tests).
  static std::shared_ptr<AppState> with_backend(std::shared_ptr<ShellBackend> backend,
                                                const std::string& app_data_dir,
                                                std::optional<std::string> resource_dir);

  std::optional<backend::dto::FocusedProjectDto> get_focused_project() const;
  void set_focused_project(std::optional<backend::dto::FocusedProjectDto> project);

  const std::shared_ptr<backend::core::BackendCore> core;
  const std::shared_ptr<ShellBackend> backend;
  const std::shared_ptr<PtyBridge> pty_bridge;
  const std::shared_ptr<ChatBridge> chat_bridge;
  const std::shared_ptr<EmbeddedServerController> embedded_server;

  AppState(std::shared_ptr<backend::core::BackendCore> core, std::shared_ptr<ShellBackend> backend,
           std::shared_ptr<EmbeddedServerController> server);

 private:
  mutable std::mutex focused_mu_;
  std::optional<backend::dto::FocusedProjectDto> focused_project_;

 public:
  // The window's side of the commands and its threads; set once when they
  // are registered. Declared last, so it ends (joining its threads) first.
  std::shared_ptr<commands::WindowDoor> window_door;
};

}  // namespace kavo::desktop
