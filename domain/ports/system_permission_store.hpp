// A project's system permission document.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <functional>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class SystemPermissionStore {
 public:
  virtual ~SystemPermissionStore() = default;
  virtual StoreResult<ProjectSystemPermissions> load_system_permissions(const Project& project) = 0;
  virtual StoreResult<void> save_system_permissions(
      const Project& project, const ProjectSystemPermissions& permissions) = 0;
  // As PermissionStore::update_permissions.
  virtual StoreResult<bool> update_system_permissions(
      const Project& project, const std::function<bool(ProjectSystemPermissions&)>& change);
};

}  // namespace kavo::domain
