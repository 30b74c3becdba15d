// Paired browser devices: listing, renaming and revoking them, and the one
// form a typed pairing code is hashed and compared in. Every change of the
// list goes through the store's locked `update_devices`, so a rename can
// never bring back a device revoked meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class DeviceSessionStore;
class EventBus;
}  // namespace kavo::domain

namespace kavo::application {

// What a client sees of a device; never its session token hash.
struct DeviceView {
  domain::DeviceId device_id;
  std::string name;
  std::uint64_t paired_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
  bool is_current_device = false;

  friend bool operator==(const DeviceView&, const DeviceView&) = default;
};

class ListDevices {
 public:
  explicit ListDevices(std::shared_ptr<domain::DeviceSessionStore> store)
      : store_(std::move(store)) {}
  // In stored order; only `current` (when given) is marked current.
  AppResult<std::vector<DeviceView>> execute(std::optional<domain::DeviceId> current);

 private:
  std::shared_ptr<domain::DeviceSessionStore> store_;
};

class RenameDevice {
 public:
  explicit RenameDevice(std::shared_ptr<domain::DeviceSessionStore> store)
      : store_(std::move(store)) {}
  // The trimmed name, 1 to 40 characters; the store is not touched when the
  // name is refused.
  AppResult<void> execute(domain::DeviceId device, std::string name);

 private:
  std::shared_ptr<domain::DeviceSessionStore> store_;
};

class RevokeDevice {
 public:
  RevokeDevice(std::shared_ptr<domain::DeviceSessionStore> store,
               std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // Publishes deviceRevoked once the store has removed it.
  AppResult<void> execute(domain::DeviceId device);

 private:
  std::shared_ptr<domain::DeviceSessionStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

class RevokeAllDevices {
 public:
  RevokeAllDevices(std::shared_ptr<domain::DeviceSessionStore> store,
                   std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // Publishes allDevicesRevoked, also when none was paired.
  AppResult<void> execute();

 private:
  std::shared_ptr<domain::DeviceSessionStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

// Without white space and "-", every other character by its full
// upper-case mapping ("ß" gives "SS").
std::string normalize_pairing_code(std::string_view code);

}  // namespace kavo::application
