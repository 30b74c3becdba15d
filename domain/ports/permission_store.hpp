// A project's permission document.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <functional>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// The three permission documents of a project; a missing document reads as
// the record's defaults, and a save replaces the document whole.
class PermissionStore {
 public:
  virtual ~PermissionStore() = default;
  virtual StoreResult<ProjectPermissions> load_permissions(const Project& project) = 0;
  virtual StoreResult<void> save_permissions(const Project& project,
                                             const ProjectPermissions& permissions) = 0;
  // Loads the document, lets `change` edit it and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the document out from the load to the save.
  virtual StoreResult<bool> update_permissions(
      const Project& project, const std::function<bool(ProjectPermissions&)>& change);
};

}  // namespace kavo::domain
