#include "backend/dto/devices.hpp"

#include "application/device.hpp"
#include "json/codec.hpp"

namespace kavo::backend::dto {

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

DeviceListDto device_list_dto(const std::vector<application::DeviceView>& devices) {
  DeviceListDto out;
  out.devices.reserve(devices.size());
  for (const auto& d : devices)
    out.devices.push_back(
        {d.device_id.to_string(), d.name, d.paired_at_ms, d.last_seen_at_ms, d.is_current_device});
  return out;
}

}  // namespace kavo::backend::dto
