// Request records of the shell's own commands that no other layer declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.hpp"

namespace kavo::desktop {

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

KAVO_JSON_CODEC(DeviceDto);
KAVO_JSON_CODEC(DeviceListDto);
KAVO_JSON_CODEC(RenameDeviceRequestDto);

}  // namespace kavo::desktop
