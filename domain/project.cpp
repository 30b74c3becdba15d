#include "domain/project.hpp"

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

std::expected<ProjectPath, DomainError> ProjectPath::create(std::string text) {
  KAVO_TRY(validation::non_empty(text, "project.root"));
  if (!validation::is_absolute_slash_unc_or_drive(text)) return std::unexpected(DomainError::PathNotAbsolute{std::move(text)});
  return ProjectPath(std::move(text));
}

std::expected<Project, DomainError> Project::create(ProjectId id, std::string name,
                                                    ProjectPath root, RemoteRef remote,
                                                    std::int64_t created_at) {
  KAVO_TRY(validation::non_empty(name, "project.name"));
  return Project{id, std::move(name), std::move(root), std::move(remote), created_at};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<SshAuthAgent>) {
  return json::record<SshAuthAgent>("variant SshAuth::Agent");
}
KAVO_JSON_DEFINE(SshAuthAgent)

constexpr auto json_schema(json::Tag<SshAuthKey>) {
  using R = SshAuthKey;
  return json::record<R>("variant SshAuth::Key", json::required("path", &R::path));
}
KAVO_JSON_DEFINE(SshAuthKey)

constexpr auto json_schema(json::Tag<SshAuthPassword>) {
  return json::record<SshAuthPassword>("variant SshAuth::Password");
}
KAVO_JSON_DEFINE(SshAuthPassword)

constexpr auto json_schema(json::Tag<SshAuth>) {
  return json::internally_tagged<SshAuth>(
      "SshAuth", "type", json::alternative<SshAuthAgent>("agent"),
      json::alternative<SshAuthKey>("key"), json::alternative<SshAuthPassword>("password"));
}
KAVO_JSON_DEFINE(SshAuth)

constexpr auto json_schema(json::Tag<RemoteLocal>) {
  return json::record<RemoteLocal>("variant RemoteRef::Local");
}
KAVO_JSON_DEFINE(RemoteLocal)

constexpr auto json_schema(json::Tag<RemoteSsh>) {
  using R = RemoteSsh;
  return json::record<R>("variant RemoteRef::Ssh", json::required("host", &R::host),
                         json::required("port", &R::port), json::required("user", &R::user),
                         json::required("auth", &R::auth),
                         json::required("remoteRoot", &R::remote_root));
}
KAVO_JSON_DEFINE(RemoteSsh)

constexpr auto json_schema(json::Tag<RemoteWsl>) {
  using R = RemoteWsl;
  return json::record<R>("variant RemoteRef::Wsl", json::required("distro", &R::distro));
}
KAVO_JSON_DEFINE(RemoteWsl)

constexpr auto json_schema(json::Tag<RemoteRef>) {
  return json::internally_tagged<RemoteRef>(
      "RemoteRef", "kind", json::alternative<RemoteLocal>("local"),
      json::alternative<RemoteSsh>("ssh"), json::alternative<RemoteWsl>("wsl"));
}
KAVO_JSON_DEFINE(RemoteRef)

constexpr auto json_schema(json::Tag<Project>) {
  using R = Project;
  return json::record<R>("Project", json::required("id", &R::id), json::required("name", &R::name),
                         json::required("root", &R::root), json::required("remote", &R::remote),
                         json::required("createdAt", &R::created_at));
}
KAVO_JSON_DEFINE(Project)

constexpr auto json_schema(json::Tag<ProjectPath>) { return json::wrapper(&ProjectPath::text_); }
KAVO_JSON_DEFINE(ProjectPath)

}  // namespace kavo::domain
