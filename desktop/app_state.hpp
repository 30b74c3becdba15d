// The desktop application's shared state: the backend, the terminal and chat
// output bridges, the embedded-server controller and the focused project.
// Built once by the setup step; every command, start-up task and the
// shutdown reach the backend only through it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/chat/chat_bridge.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/shell_backend.hpp"
#include "json/declare.hpp"

namespace kavo::desktop {

struct FocusedProjectDto {
  std::string id;
  std::string name;
  std::string root;
  friend bool operator==(const FocusedProjectDto&, const FocusedProjectDto&) = default;
};

// The payload of "focused-project://changed"; `project` is always written.
struct FocusedProjectChangedEventDto {
  std::optional<FocusedProjectDto> project;
  friend bool operator==(const FocusedProjectChangedEventDto&,
                         const FocusedProjectChangedEventDto&) = default;
};

KAVO_JSON_CODEC(FocusedProjectDto);
KAVO_JSON_CODEC(FocusedProjectChangedEventDto);

class AppState {
 public:
  // The core is the one the caller built; `resource_dir` is the
  // installation's, when known.
  static std::shared_ptr<AppState> build_with_resource_dir(std::shared_ptr<ShellBackend> core,
                                                           const std::string& app_data_dir,
                                                           std::optional<std::string> resource_dir);

  std::optional<FocusedProjectDto> get_focused_project() const;
  void set_focused_project(std::optional<FocusedProjectDto> project);

  const std::shared_ptr<ShellBackend> core;
  const std::shared_ptr<PtyBridge> pty_bridge;
  const std::shared_ptr<ChatBridge> chat_bridge;
  const std::shared_ptr<EmbeddedServerController> embedded_server;

  AppState(std::shared_ptr<ShellBackend> core, std::shared_ptr<EmbeddedServerController> server);

 private:
  mutable std::mutex focused_mu_;
  std::optional<FocusedProjectDto> focused_project_;
};

}  // namespace kavo::desktop
