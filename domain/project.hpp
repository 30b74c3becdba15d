// The project record: a software project the user works on, the absolute
// path of its root folder and where that folder lives (this machine, an
// SSH host or a WSL distribution).
//
// A project built with `Project::create` is valid; one read from JSON is
// taken as stored (only JSON types are checked), so use cases that must
// enforce the rules build it again through `create`.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/text_formatter.hpp"
#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// An absolute folder path whose text is kept exactly as given: no
// trimming, no change of separators or case, no normalisation.
class ProjectPath {
 public:
  ProjectPath() = default;

  // EmptyField "project.root" for a blank text, then PathNotAbsolute.
  static std::expected<ProjectPath, DomainError> create(std::string text);
  // Absolute by `validation::is_absolute_slash_unc_or_drive`.

  const std::string& text() const { return text_; }

  friend bool operator==(const ProjectPath&, const ProjectPath&) = default;

 private:
  explicit ProjectPath(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(ProjectPath);

  std::string text_;
};
KAVO_JSON_CODEC(ProjectPath);

// How an SSH location authenticates. The password variant holds no password.
struct SshAuthAgent {
  friend bool operator==(const SshAuthAgent&, const SshAuthAgent&) = default;
};
struct SshAuthKey {
  std::string path;
  friend bool operator==(const SshAuthKey&, const SshAuthKey&) = default;
};
struct SshAuthPassword {
  friend bool operator==(const SshAuthPassword&, const SshAuthPassword&) = default;
};
using SshAuth = std::variant<SshAuthAgent, SshAuthKey, SshAuthPassword>;

// Where a project's root folder lives. No value is checked: texts may be
// empty and the port may be 0.
struct RemoteLocal {
  friend bool operator==(const RemoteLocal&, const RemoteLocal&) = default;
};
struct RemoteSsh {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  SshAuth auth;
  std::string remote_root;
  friend bool operator==(const RemoteSsh&, const RemoteSsh&) = default;
};
struct RemoteWsl {
  std::string distro;
  friend bool operator==(const RemoteWsl&, const RemoteWsl&) = default;
};
// Equality (same variant, equal fields, texts byte for byte) is what keeps
// two projects from being created at the same place.
using RemoteRef = std::variant<RemoteLocal, RemoteSsh, RemoteWsl>;

struct Project {
  ProjectId id;
  std::string name;
  ProjectPath root;
  RemoteRef remote;
  // Milliseconds since the Unix epoch.
  std::int64_t created_at = 0;

  // Checks only the name (EmptyField "project.name"); keeps it untrimmed.
  static std::expected<Project, DomainError> create(ProjectId id, std::string name,
                                                    ProjectPath root, RemoteRef remote,
                                                    std::int64_t created_at);

  friend bool operator==(const Project&, const Project&) = default;
};

KAVO_JSON_CODEC(SshAuthAgent);
KAVO_JSON_CODEC(SshAuthKey);
KAVO_JSON_CODEC(SshAuthPassword);
KAVO_JSON_CODEC(SshAuth);

KAVO_JSON_CODEC(RemoteLocal);
KAVO_JSON_CODEC(RemoteSsh);
KAVO_JSON_CODEC(RemoteWsl);
KAVO_JSON_CODEC(RemoteRef);

KAVO_JSON_CODEC(Project);

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::ProjectPath> : kavo::TextFormatter {
  auto format(const kavo::domain::ProjectPath& p, fmt::format_context& ctx) const {
    return write(p.text(), ctx);
  }
};
