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
class Clock;
class DeviceSessionStore;
class EventBus;
class IdGenerator;
struct PairedDevice;
class SessionTokenHash;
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

// The loose-argument constructors below the ports' ones remain for the
// remote-access server's test harness until it builds these from ports.

struct ListDevicesPorts {
  std::shared_ptr<domain::DeviceSessionStore> store;
};

class ListDevices {
 public:
  explicit ListDevices(ListDevicesPorts ports) : ports_(std::move(ports)) {}
  // In stored order; only `current` (when given) is marked current.
  AppResult<std::vector<DeviceView>> execute(std::optional<domain::DeviceId> current);

 private:
  ListDevicesPorts ports_;
};

struct RenameDevicePorts {
  std::shared_ptr<domain::DeviceSessionStore> store;
};

class RenameDevice {
 public:
  explicit RenameDevice(RenameDevicePorts ports) : ports_(std::move(ports)) {}
  // The trimmed name, 1 to 40 characters; the store is not touched when the
  // name is refused.
  AppResult<void> execute(domain::DeviceId device, std::string name);

 private:
  RenameDevicePorts ports_;
};

struct RevokeDevicePorts {
  std::shared_ptr<domain::DeviceSessionStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class RevokeDevice {
 public:
  explicit RevokeDevice(RevokeDevicePorts ports) : ports_(std::move(ports)) {}
  // Publishes deviceRevoked once the store has removed it.
  AppResult<void> execute(domain::DeviceId device);

 private:
  RevokeDevicePorts ports_;
};

struct RevokeAllDevicesPorts {
  std::shared_ptr<domain::DeviceSessionStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class RevokeAllDevices {
 public:
  explicit RevokeAllDevices(RevokeAllDevicesPorts ports) : ports_(std::move(ports)) {}
  // Publishes allDevicesRevoked, also when none was paired.
  AppResult<void> execute();

 private:
  RevokeAllDevicesPorts ports_;
};

struct PairDevicePorts {
  std::shared_ptr<domain::DeviceSessionStore> store;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::Clock> clock;
};

// A browser that typed a valid code becomes a paired device: a new id, the
// name checked again, paired and last seen now, appended to the stored list.
class PairDevice {
 public:
  explicit PairDevice(PairDevicePorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::PairedDevice> execute(std::string_view name,
                                          const domain::SessionTokenHash& token_hash);

 private:
  PairDevicePorts ports_;
};

struct TouchDevicePorts {
  std::shared_ptr<domain::DeviceSessionStore> store;
  std::shared_ptr<domain::Clock> clock;
};

// Records a device's activity at most once per five minutes. A device no
// longer stored (revoked meanwhile) is left out: the change runs on the
// list as the store holds it under its lock, so a touch never writes a
// revoked device back.
class TouchDevice {
 public:
  static constexpr std::uint64_t kQuietMs = 299'999;

  explicit TouchDevice(TouchDevicePorts ports) : ports_(std::move(ports)) {}
  // Whether it wrote; load and save failures count as not written.
  bool execute(domain::DeviceId device);

 private:
  TouchDevicePorts ports_;
};

// Without white space and "-", every other character by its full
// upper-case mapping ("ß" gives "SS").
std::string normalize_pairing_code(std::string_view code);

}  // namespace kavo::application
