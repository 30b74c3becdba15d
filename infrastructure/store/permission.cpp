#include "infrastructure/store/permission.hpp"

#include <utility>

#include "infrastructure/store/document_codec.hpp"

namespace kavo::infrastructure::store::permission {

std::string kavoi_path(const domain::Project& project, std::string_view file) {
  return document::join(project.root.text(), {".kavoi", file});
}

FsPermissionStore::FsPermissionStore(std::shared_ptr<domain::FileSystem> fs) : fs_(std::move(fs)) {}

domain::StoreResult<domain::ProjectPermissions> FsPermissionStore::load_permissions(
    const domain::Project& project) {
  return document::read(*fs_, kavoi_path(project, "permissions.json"),
                        domain::ProjectPermissions{});
}

domain::StoreResult<void> FsPermissionStore::save_permissions(
    const domain::Project& project, const domain::ProjectPermissions& doc) {
  const auto held = document::lock(kavoi_path(project, "permissions.json"));
  return write(project, doc);
}

domain::StoreResult<bool> FsPermissionStore::update_permissions(
    const domain::Project& project,
    const std::function<bool(domain::ProjectPermissions&)>& change) {
  const auto held = document::lock(kavoi_path(project, "permissions.json"));
  domain::ProjectPermissions doc = KAVO_TRY(load_permissions(project));
  if (!change(doc)) return false;
  KAVO_TRY(write(project, doc));
  return true;
}

domain::StoreResult<void> FsPermissionStore::write(const domain::Project& project,
                                                   const domain::ProjectPermissions& doc) {
  return document::write_bytes(*fs_, document::join(project.root.text(), {".kavoi"}),
                               kavoi_path(project, "permissions.json"), json::write(doc) + "\n");
}

}  // namespace kavo::infrastructure::store::permission
