// Projects permissions into an agent program's own settings.
//
// Safe from any thread; every operation returns at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

// What a permission projection is made for.
struct ProjectionContext {
  // A folder the agent program is also given (the project root).
  std::string project_root;
  std::string run_dir;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
  std::optional<std::string> base_url;
  // "OPENAI_API_KEY" for a profile with Codex provider settings.
  std::optional<std::string> key_env;
  // The agent runs inside Kavo's own confinement (its plan restricts
  // something and the launch applies it): a sandbox of the program's own
  // would nest in it, where none that needs mounts can be built (no mounts
  // under Landlock).
  bool confined = false;

  friend bool operator==(const ProjectionContext&, const ProjectionContext&) = default;
};

// Projects permissions into an agent program's own settings.
class PermissionProjector {
 public:
  virtual ~PermissionProjector() = default;
  virtual ProjectorKey key() const = 0;
  virtual PermissionProjection project(const std::optional<EffectivePermissions>& permissions,
                                       bool network_allowed, const ProjectionContext& context) = 0;
  // The files, relative to the run folder, this projector rewrites whole.
  virtual std::vector<std::string> owned_replace_paths() const = 0;
};

}  // namespace kavo::domain
