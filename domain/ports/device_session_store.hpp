// Paired browser devices.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// Paired browser devices. An implementation gives the first two
// operations; the last two have defaults built on them.
class DeviceSessionStore {
 public:
  virtual ~DeviceSessionStore() = default;
  virtual StoreResult<std::vector<PairedDevice>> load_devices() = 0;
  // Replaces the stored list whole, in the given order.
  virtual StoreResult<void> save_devices(const std::vector<PairedDevice>& devices) = 0;
  // Loads the list, lets `change` edit it, and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the list out from the load to the save, so that a
  // device revoked meanwhile is not written back.
  virtual StoreResult<bool> update_devices(
      const std::function<bool(std::vector<PairedDevice>&)>& change);
  // Removes every device with the id and saves the rest (through
  // update_devices); false, writing nothing, when none has it. A load or
  // save failure is passed on.
  virtual StoreResult<bool> remove_device(DeviceId id);
  // The first stored device whose session token hash matches `token`
  // (compared in constant time). Writes nothing.
  virtual StoreResult<std::optional<PairedDevice>> authenticate_token(
      std::span<const std::uint8_t> token);
};

}  // namespace kavo::domain
