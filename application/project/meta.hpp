// The project's own description of itself, `.kavoi/project.json`, and the
// path rule of every project document (`join_root`). Their byte form,
// `to_json_bytes` and `from_json_bytes`, is in meta_bytes.hpp.
//
//   auto bytes = KAVO_TRY(to_json_bytes(ProjectMeta::from_project(p, {})));
//   fs.write(join_root(p.root.text(), ".kavoi/project.json"), bytes);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"
#include "json/declare.hpp"

namespace kavo::application {

struct ProjectMeta {
  std::uint32_t version = 1;
  domain::ProjectId id;
  std::string name;
  // Never written as null: absent means the key is left out.
  std::optional<std::string> default_profile_id;
  domain::RemoteRef remote;
  std::int64_t created_at = 0;

  static ProjectMeta from_project(const domain::Project& project,
                                  std::optional<std::string> default_profile_id);

  friend bool operator==(const ProjectMeta&, const ProjectMeta&) = default;
};

KAVO_JSON_CODEC(ProjectMeta);

// "<root without trailing / and \>/<relative>".
std::string join_root(std::string_view root, std::string_view relative);

// The root as join_root spells it before its "/": trailing "/" and "\"
// removed, "/" for a root made of nothing else.
std::string_view trimmed_root(std::string_view root);

namespace detail {
std::string pretty_document(std::string text);
AppError deserialize_failed(std::string_view message);
}  // namespace detail

}  // namespace kavo::application
