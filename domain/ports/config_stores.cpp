#include "domain/ports/config_stores.hpp"

#include <algorithm>

#include "base/error_enum_format.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/device.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(StoreError)
KAVO_ERROR_MESSAGE(SecretStoreError)
KAVO_ERROR_MESSAGE(PluginRegistryError)

StoreResult<bool> AgentContextStore::update_manifest(
    const Project& project, const std::function<bool(AgentManifest&)>& change) {
  AgentManifest manifest = KAVO_TRY(load_manifest(project));
  if (!change(manifest)) return false;
  KAVO_TRY(save_manifest(project, manifest));
  return true;
}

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
