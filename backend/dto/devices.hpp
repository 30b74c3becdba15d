// The paired devices as both doors list them, and the window's rename of
// one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/declare.hpp"

namespace kavo::application {
struct DeviceView;
}

namespace kavo::backend::dto {

struct DeviceDto {
  std::string device_id;
  std::string name;
  std::uint64_t paired_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
  bool is_current_device = false;
  friend bool operator==(const DeviceDto&, const DeviceDto&) = default;
};

struct DeviceListDto {
  std::vector<DeviceDto> devices;
  friend bool operator==(const DeviceListDto&, const DeviceListDto&) = default;
};

struct RenameDeviceRequestDto {
  std::string device_id;
  std::string name;
  friend bool operator==(const RenameDeviceRequestDto&, const RenameDeviceRequestDto&) = default;
};

DeviceListDto device_list_dto(const std::vector<application::DeviceView>& devices);

KAVO_JSON_CODEC(DeviceDto);
KAVO_JSON_CODEC(DeviceListDto);
KAVO_JSON_CODEC(RenameDeviceRequestDto);

}  // namespace kavo::backend::dto
