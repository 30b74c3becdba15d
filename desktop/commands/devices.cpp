// The paired devices, the embedded remote-access server and its exposure
// settings. The device commands run the core's device use cases as tasks;
// the server's status and the three settings commands run on the event
// loop and touch nothing but the controller's short lock and one small
// file. Pairing codes are the shell's (desktop/bodies.cpp).
#include "application/device.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/exposure_settings.hpp"
#include "desktop/ipc/records.hpp"

namespace kavo::desktop::commands {

namespace {

// Says nothing of the text or of why it did not parse.
dto::DtoResult<domain::DeviceId> parse_device_id(std::string_view text) {
  auto uuid = Uuid::parse(text);
  if (!uuid) return std::unexpected(dto::ErrorDto::invalid("invalid device id"));
  return domain::DeviceId::from_uuid(*uuid);
}

template <class T>
BodyResult answer_or_error(const Result<T, dto::ErrorDto>& r) {
  if (!r) return std::unexpected(r.error());
  return answer(*r);
}

void register_paired_device_bodies(ipc::Router& router,
                                   std::shared_ptr<backend::core::RemoteModule> remote) {
  router.set_body("list_devices", [remote](Call&) -> BodyResult {
    // The desktop is no paired browser: no device is the current one.
    const auto devices = KAVO_TRY(remote->list_devices->execute(std::nullopt));
    DeviceListDto out;
    out.devices.reserve(devices.size());
    for (const auto& d : devices)
      out.devices.push_back(DeviceDto{d.device_id.to_string(), d.name, d.paired_at_ms,
                                      d.last_seen_at_ms, d.is_current_device});
    return answer(out);
  });
  router.set_body("rename_device", [remote](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<RenameDeviceRequestDto>(call, 0));
    const domain::DeviceId id = KAVO_TRY(parse_device_id(request.device_id));
    KAVO_TRY(remote->rename_device->execute(id, std::move(request.name)));
    return answer_null();
  });
  router.set_body("revoke_device", [remote](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::RevokeDeviceRequestDto>(call, 0));
    const domain::DeviceId id = KAVO_TRY(parse_device_id(request.device_id));
    KAVO_TRY(remote->revoke_device->execute(id));
    return answer_null();
  });
  router.set_body("revoke_all_devices", [remote](Call&) -> BodyResult {
    KAVO_TRY(remote->revoke_all_devices->execute());
    return answer_null();
  });
}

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
    const auto settings = KAVO_TRY(record_arg<ServerExposureSettingsDto>(call, 0));
    KAVO_TRY(call.state->embedded_server->settings().write(settings));
    return answer_null();
  });
  router.set_body("preview_server_exposure_settings", [](Call& call) -> BodyResult {
    const auto settings = KAVO_TRY(record_arg<ServerExposureSettingsDto>(call, 0));
    KAVO_TRY(validate_settings(settings));
    return answer(preview_settings(settings));
  });
}

}  // namespace

void register_device_bodies(ipc::Router& router,
                            std::shared_ptr<backend::core::RemoteModule> remote) {
  register_paired_device_bodies(router, std::move(remote));
  register_embedded_server_bodies(router);
}

}  // namespace kavo::desktop::commands
