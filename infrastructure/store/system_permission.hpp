// A project's network access and controls
// ("<root>/.kavoi/system-permissions.json"), stored as given.
#pragma once

#include <memory>

#include "domain/permission/system_permissions.hpp"
#include "domain/ports/system_permission_store.hpp"
#include "domain/project.hpp"

namespace kavo::infrastructure::store::system_permission {

class FsSystemPermissionStore final : public domain::SystemPermissionStore {
 public:
  explicit FsSystemPermissionStore(std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<domain::ProjectSystemPermissions> load_system_permissions(
      const domain::Project& project) override;
  domain::StoreResult<void> save_system_permissions(
      const domain::Project& project, const domain::ProjectSystemPermissions& doc) override;
  // Under the document's lock from the read to the write.
  domain::StoreResult<bool> update_system_permissions(
      const domain::Project& project,
      const std::function<bool(domain::ProjectSystemPermissions&)>& change) override;

 private:
  domain::StoreResult<void> write(const domain::Project& project,
                                  const domain::ProjectSystemPermissions& doc);

  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::system_permission
