#include "infrastructure/store/mcp_tool_permission.hpp"

#include <utility>

#include "infrastructure/store/document_codec.hpp"
#include "infrastructure/store/permission.hpp"

namespace kavo::infrastructure::store::mcp_tool_permission {

namespace {
constexpr std::string_view kFile = "mcp-tool-permissions.json";
}  // namespace

FsMcpToolPermissionStore::FsMcpToolPermissionStore(std::shared_ptr<domain::FileSystem> fs)
    : fs_(std::move(fs)) {}

domain::StoreResult<void> FsMcpToolPermissionStore::validate(
    const domain::ProjectMcpToolPermissions& doc) {
  auto ok = doc.validate(domain::all_mcp_tool_names());
  if (!ok) return std::unexpected(domain::StoreError::Serialization{ok.error().message()});
  return {};
}

domain::StoreResult<domain::ProjectMcpToolPermissions>
FsMcpToolPermissionStore::load_mcp_tool_permissions(const domain::Project& project) {
  const std::string path = permission::kavoi_path(project, kFile);
  auto bytes = KAVO_TRY(document::read_bytes(*fs_, path));
  if (!bytes) return domain::ProjectMcpToolPermissions{};
  auto doc = KAVO_TRY(document::parse<domain::ProjectMcpToolPermissions>(*bytes));
  KAVO_TRY(validate(doc));
  return doc;
}

domain::StoreResult<void> FsMcpToolPermissionStore::save_mcp_tool_permissions(
    const domain::Project& project, const domain::ProjectMcpToolPermissions& doc) {
  const auto held = document::lock(permission::kavoi_path(project, kFile));
  return write(project, doc);
}

domain::StoreResult<bool> FsMcpToolPermissionStore::update_mcp_tool_permissions(
    const domain::Project& project,
    const std::function<bool(domain::ProjectMcpToolPermissions&)>& change) {
  const auto held = document::lock(permission::kavoi_path(project, kFile));
  domain::ProjectMcpToolPermissions doc = KAVO_TRY(load_mcp_tool_permissions(project));
  if (!change(doc)) return false;
  KAVO_TRY(write(project, doc));
  return true;
}

domain::StoreResult<void> FsMcpToolPermissionStore::write(
    const domain::Project& project, const domain::ProjectMcpToolPermissions& doc) {
  KAVO_TRY(validate(doc));
  return document::write_bytes(*fs_, document::join(project.root.text(), {".kavoi"}),
                               permission::kavoi_path(project, kFile), json::write(doc) + "\n");
}

}  // namespace kavo::infrastructure::store::mcp_tool_permission
