// A project's file and command permissions ("<root>/.kavoi/permissions.json").
// Any document that reads is returned and any given is written.
#pragma once

#include <memory>
#include <string>

#include "domain/permission/permission.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/project.hpp"

namespace kavo::infrastructure::store::permission {

// "<root>/.kavoi/<file>" of the project's trimmed root.
std::string kavoi_path(const domain::Project& project, std::string_view file);

class FsPermissionStore final : public domain::PermissionStore {
 public:
  explicit FsPermissionStore(std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<domain::ProjectPermissions> load_permissions(
      const domain::Project& project) override;
  domain::StoreResult<void> save_permissions(const domain::Project& project,
                                             const domain::ProjectPermissions& doc) override;
  // Under the document's lock from the read to the write.
  domain::StoreResult<bool> update_permissions(
      const domain::Project& project,
      const std::function<bool(domain::ProjectPermissions&)>& change) override;

 private:
  domain::StoreResult<void> write(const domain::Project& project,
                                  const domain::ProjectPermissions& doc);

  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::permission
