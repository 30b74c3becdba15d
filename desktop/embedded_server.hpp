// The controller of the remote-access server inside the desktop process:
// it reads the exposure settings, finds the web client's folder, starts
// the server over the desktop's backend core, reports its state, issues
// pairing codes while it runs, and stops it (ending its connections).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/dto/embedded_server.hpp"
#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "desktop/exposure_settings.hpp"

namespace kavo::backend::core {
class BackendCore;
}
namespace kavo::web_server {
class RunningServer;
struct ServerConfig;
}  // namespace kavo::web_server

namespace kavo::desktop {

using StatusResult = Result<backend::dto::EmbeddedServerStatusDto, backend::dto::ErrorDto>;

// The web client's folder: KAVO_WEB_ROOT (unless empty), then the
// resource folder's web, the executable's web and frontend/dist-web, and
// the working folder's frontend/dist-web; the first holding an index.html
// of the web build. KAVO_WEB_ROOT holding another build is refused.
Result<std::string, backend::dto::ErrorDto> resolve_web_root(
    const std::optional<std::string>& resource_dir);
Result<web_server::ServerConfig, backend::dto::ErrorDto> server_config_from_settings(
    const backend::dto::ServerExposureSettingsDto& settings, const std::string& data_dir,
    const std::string& web_root);
// PORT_IN_USE for an address in use, else PROCESS.
std::string start_error_code(std::string_view message);

class EmbeddedServerController {
 public:
  static std::shared_ptr<EmbeddedServerController> with_resource_dir(
      std::string app_data_dir, std::optional<std::string> resource_dir);
  ~EmbeddedServerController();

  // Blocking (settings file, bind): run off the UI thread. A second start
  // while starting or running answers the status. A stop that comes while
  // this start is under way wins: the start stops what it brought up.
  StatusResult start(std::shared_ptr<backend::core::BackendCore> core);
  StatusResult stop();
  backend::dto::EmbeddedServerStatusDto status();
  Result<backend::dto::PairingCodeDto, backend::dto::ErrorDto> generate_pairing_code();
  // Starts when the settings ask for it; none when they do not.
  Result<std::optional<backend::dto::EmbeddedServerStatusDto>, backend::dto::ErrorDto>
  auto_start_if_enabled(std::shared_ptr<backend::core::BackendCore> core);
  bool running();

  const FsServerExposureSettingsStore& settings() const { return store_; }
  std::string settings_path() const { return store_.path(); }

  // Tests: runs between the configuration and the bind of a start.
  void set_before_bind(std::function<void()> hook) { before_bind_ = std::move(hook); }

 private:
  EmbeddedServerController(std::string app_data_dir, std::optional<std::string> resource_dir);

  void mark_failed(backend::dto::ErrorDto error);
  backend::dto::EmbeddedServerStatusDto status_locked() const;

  std::mutex mu_;
  std::string app_data_dir_;
  std::optional<std::string> resource_dir_;
  FsServerExposureSettingsStore store_;
  std::function<void()> before_bind_;

  std::string state_ = "stopped";
  std::unique_ptr<web_server::RunningServer> server_;
  std::optional<std::string> local_url_;
  std::optional<std::string> public_url_;
  std::optional<std::string> upstream_url_;
  std::optional<backend::dto::ErrorDto> error_;
  // Moved on by every start and stop: a start that finds it moved was
  // overtaken by a stop.
  std::uint64_t generation_ = 0;
};

}  // namespace kavo::desktop
