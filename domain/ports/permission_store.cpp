#include "domain/ports/permission_store.hpp"

#include "domain/permission/permission.hpp"

namespace kavo::domain {

StoreResult<bool> PermissionStore::update_permissions(
    const Project& project, const std::function<bool(ProjectPermissions&)>& change) {
  ProjectPermissions permissions = KAVO_TRY(load_permissions(project));
  if (!change(permissions)) return false;
  KAVO_TRY(save_permissions(project, permissions));
  return true;
}

}  // namespace kavo::domain
