// The embedded remote-access server and its exposure settings: the
// server's status and the three settings commands run on the event loop
// and touch nothing but the controller's short lock and one small file.
// Pairing codes are the shell's (desktop/bodies.cpp).
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/exposure_settings.hpp"

namespace kavo::desktop::commands {

namespace {

template <class T>
BodyResult answer_or_error(const Result<T, dto::ErrorDto>& r) {
  if (!r) return std::unexpected(r.error());
  return answer(*r);
}

}  // namespace

void register_embedded_server_bodies(ipc::Router& router) {
  router.set_body("embedded_server_status", [](Call& call) -> BodyResult {
    return answer(call.state->embedded_server->status());
  });
  router.set_body("embedded_server_start", [](Call& call) -> BodyResult {
    return answer_or_error(call.state->embedded_server->start(call.state->core));
  });
  router.set_body("embedded_server_stop", [](Call& call) -> BodyResult {
    return answer_or_error(call.state->embedded_server->stop());
  });

  router.set_body("get_server_exposure_settings", [](Call& call) -> BodyResult {
    return answer_or_error(call.state->embedded_server->settings().read());
  });
  router.set_body("save_server_exposure_settings", [](Call& call) -> BodyResult {
    const auto settings = KAVO_TRY(record_arg<dto::ServerExposureSettingsDto>(call, 0));
    KAVO_TRY(call.state->embedded_server->settings().write(settings));
    return answer_null();
  });
  router.set_body("preview_server_exposure_settings", [](Call& call) -> BodyResult {
    const auto settings = KAVO_TRY(record_arg<dto::ServerExposureSettingsDto>(call, 0));
    KAVO_TRY(validate_settings(settings));
    return answer(preview_settings(settings));
  });
}

}  // namespace kavo::desktop::commands
