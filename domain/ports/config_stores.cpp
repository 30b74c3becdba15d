#include "domain/ports/config_stores.hpp"

#include <algorithm>

#include "base/error_enum_format.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/agent/template.hpp"
#include "domain/device.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"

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

namespace {

template <class Doc, class Load, class Save>
StoreResult<bool> load_change_save(const std::function<bool(Doc&)>& change, Load load, Save save) {
  Doc doc = KAVO_TRY(load());
  if (!change(doc)) return false;
  KAVO_TRY(save(doc));
  return true;
}

}  // namespace

StoreResult<bool> PermissionStore::update_permissions(
    const Project& project, const std::function<bool(ProjectPermissions&)>& change) {
  return load_change_save(
      change, [&] { return load_permissions(project); },
      [&](const ProjectPermissions& d) { return save_permissions(project, d); });
}

StoreResult<bool> SystemPermissionStore::update_system_permissions(
    const Project& project, const std::function<bool(ProjectSystemPermissions&)>& change) {
  return load_change_save(
      change, [&] { return load_system_permissions(project); },
      [&](const ProjectSystemPermissions& d) { return save_system_permissions(project, d); });
}

StoreResult<bool> McpToolPermissionStore::update_mcp_tool_permissions(
    const Project& project, const std::function<bool(ProjectMcpToolPermissions&)>& change) {
  return load_change_save(
      change, [&] { return load_mcp_tool_permissions(project); },
      [&](const ProjectMcpToolPermissions& d) { return save_mcp_tool_permissions(project, d); });
}

StoreResult<bool> TemplateStore::update(TemplateId id,
                                        const std::function<bool(AgentTemplate&)>& change) {
  AgentTemplate t = KAVO_TRY(get(id));
  if (!change(t)) return false;
  KAVO_TRY(save(t));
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
