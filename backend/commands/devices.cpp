#include "backend/commands/devices.hpp"

#include "application/device.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/remote.hpp"
#include "base/uuid.hpp"

namespace kavo::backend::commands {

namespace {

// Says nothing of the text or of why it did not parse.
dto::DtoResult<domain::DeviceId> device_id_named(std::string_view text) {
  auto uuid = Uuid::parse(text);
  if (!uuid) return std::unexpected(dto::ErrorDto::invalid("invalid device id"));
  return domain::DeviceId::from_uuid(*uuid);
}

}  // namespace

constinit const Command<NoRequest, dto::DeviceListDto> kListDevices{
    "list_devices", Doors::WindowOnly,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::DeviceListDto> {
      return dto::device_list_dto(KAVO_TRY(core.remote->list_devices->execute(std::nullopt)));
    }};

constinit const Command<dto::RenameDeviceRequestDto, Nothing> kRenameDevice{
    "rename_device", Doors::WindowOnly,
    [](const BackendCore& core, dto::RenameDeviceRequestDto r) -> dto::DtoResult<Nothing> {
      const domain::DeviceId id = KAVO_TRY(device_id_named(r.device_id));
      KAVO_TRY(core.remote->rename_device->execute(id, std::move(r.name)));
      return Nothing{};
    }};

constinit const Command<dto::RevokeDeviceRequestDto, Nothing> kRevokeDevice{
    "revoke_device", Doors::WindowOnly,
    [](const BackendCore& core, dto::RevokeDeviceRequestDto r) -> dto::DtoResult<Nothing> {
      KAVO_TRY(core.remote->revoke_device->execute(KAVO_TRY(device_id_named(r.device_id))));
      return Nothing{};
    }};

constinit const Command<NoRequest, Nothing> kRevokeAllDevices{
    "revoke_all_devices", Doors::WindowOnly, [](const BackendCore& core, NoRequest) -> dto::DtoResult<Nothing> {
      KAVO_TRY(core.remote->revoke_all_devices->execute());
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
