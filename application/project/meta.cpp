#include "application/project/meta.hpp"

#include "json/codec.hpp"

namespace kavo::application {

constexpr auto json_schema(json::Tag<ProjectMeta>) {
  using R = ProjectMeta;
  return json::record<R>(
      "ProjectMeta", json::required("version", &R::version), json::required("id", &R::id),
      json::required("name", &R::name),
      json::optional("defaultProfileId", &R::default_profile_id, json::omit_absent),
      json::required("remote", &R::remote), json::required("createdAt", &R::created_at));
}
KAVO_JSON_DEFINE(ProjectMeta)

ProjectMeta ProjectMeta::from_project(const domain::Project& project,
                                      std::optional<std::string> default_profile_id) {
  return ProjectMeta{1,
                     project.id,
                     project.name,
                     std::move(default_profile_id),
                     project.remote,
                     project.created_at};
}

std::string join_root(std::string_view root, std::string_view relative) {
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.remove_suffix(1);
  std::string out(root);
  out += '/';
  out += relative;
  return out;
}

std::string_view trimmed_root(std::string_view root) {
  const bool absolute = root.starts_with('/');
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.remove_suffix(1);
  return root.empty() && absolute ? std::string_view("/") : root;
}

namespace detail {

std::string pretty_document(std::string text) {
  text += '\n';
  return text;
}

AppError deserialize_failed(std::string_view message) {
  return AppError::Store{fmt::format("deserialize failed: {}", message)};
}

}  // namespace detail

}  // namespace kavo::application
