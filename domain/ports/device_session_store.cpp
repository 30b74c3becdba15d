#include "domain/ports/device_session_store.hpp"

#include "domain/device.hpp"

namespace kavo::domain {

StoreResult<bool> DeviceSessionStore::update_devices(
    const std::function<bool(std::vector<PairedDevice>&)>& change) {
  std::vector<PairedDevice> devices = KAVO_TRY(load_devices());
  if (!change(devices)) return false;
  KAVO_TRY(save_devices(devices));
  return true;
}

StoreResult<bool> DeviceSessionStore::remove_device(DeviceId id) {
  return update_devices([&](std::vector<PairedDevice>& devices) {
    return std::erase_if(devices, [&](const PairedDevice& d) { return d.device_id == id; }) > 0;
  });
}

StoreResult<std::optional<PairedDevice>> DeviceSessionStore::authenticate_token(
    std::span<const std::uint8_t> token) {
  std::vector<PairedDevice> devices = KAVO_TRY(load_devices());
  for (PairedDevice& device : devices)
    if (device.session_token_hash.verify_token_bytes(token)) return std::move(device);
  return std::nullopt;
}

}  // namespace kavo::domain
