#include "infrastructure/store/system_permission.hpp"

#include <utility>

#include "infrastructure/store/document_codec.hpp"
#include "infrastructure/store/permission.hpp"

namespace kavo::infrastructure::store::system_permission {

FsSystemPermissionStore::FsSystemPermissionStore(std::shared_ptr<domain::FileSystem> fs)
    : fs_(std::move(fs)) {}

domain::StoreResult<domain::ProjectSystemPermissions>
FsSystemPermissionStore::load_system_permissions(const domain::Project& project) {
  return document::read(*fs_, permission::kavoi_path(project, "system-permissions.json"),
                        domain::ProjectSystemPermissions{});
}

domain::StoreResult<void> FsSystemPermissionStore::save_system_permissions(
    const domain::Project& project, const domain::ProjectSystemPermissions& doc) {
  const auto held = document::lock(permission::kavoi_path(project, "system-permissions.json"));
  return write(project, doc);
}

domain::StoreResult<bool> FsSystemPermissionStore::update_system_permissions(
    const domain::Project& project,
    const std::function<bool(domain::ProjectSystemPermissions&)>& change) {
  const auto held = document::lock(permission::kavoi_path(project, "system-permissions.json"));
  domain::ProjectSystemPermissions doc = KAVO_TRY(load_system_permissions(project));
  if (!change(doc)) return false;
  KAVO_TRY(write(project, doc));
  return true;
}

domain::StoreResult<void> FsSystemPermissionStore::write(
    const domain::Project& project, const domain::ProjectSystemPermissions& doc) {
  return document::write_bytes(*fs_, document::join(project.root.text(), {".kavoi"}),
                               permission::kavoi_path(project, "system-permissions.json"),
                               json::write(doc) + "\n");
}

}  // namespace kavo::infrastructure::store::system_permission
