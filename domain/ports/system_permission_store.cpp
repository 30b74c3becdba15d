#include "domain/ports/system_permission_store.hpp"

#include "domain/permission/system_permissions.hpp"

namespace kavo::domain {

StoreResult<bool> SystemPermissionStore::update_system_permissions(
    const Project& project, const std::function<bool(ProjectSystemPermissions&)>& change) {
  ProjectSystemPermissions permissions = KAVO_TRY(load_system_permissions(project));
  if (!change(permissions)) return false;
  KAVO_TRY(save_system_permissions(project, permissions));
  return true;
}

}  // namespace kavo::domain
