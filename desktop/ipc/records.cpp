#include "desktop/ipc/records.hpp"

#include "json/codec.hpp"

namespace kavo::desktop {

constexpr auto json_schema(json::Tag<DeviceDto>) {
  using R = DeviceDto;
  return json::record<R>("DeviceDto", json::required("deviceId", &R::device_id),
                         json::required("name", &R::name),
                         json::required("pairedAtMs", &R::paired_at_ms),
                         json::required("lastSeenAtMs", &R::last_seen_at_ms),
                         json::required("isCurrentDevice", &R::is_current_device));
}
KAVO_JSON_DEFINE(DeviceDto)

constexpr auto json_schema(json::Tag<DeviceListDto>) {
  using R = DeviceListDto;
  return json::record<R>("DeviceListDto", json::required("devices", &R::devices));
}
KAVO_JSON_DEFINE(DeviceListDto)

constexpr auto json_schema(json::Tag<RenameDeviceRequestDto>) {
  using R = RenameDeviceRequestDto;
  return json::record<R>("RenameDeviceRequestDto", json::required("deviceId", &R::device_id),
                         json::required("name", &R::name));
}
KAVO_JSON_DEFINE(RenameDeviceRequestDto)

}  // namespace kavo::desktop
