// The permission projection of a launch: the agent's effective permissions
// and network posture written into its program's own settings (run-folder
// files, arguments, variables) by the projector that applies to its
// profile.
//
//   auto registry = PermissionProjectorRegistry::create().with(claude).with(codex);
//   KAVO_TRY(apply_permission_projection(&registry, profile, in, spec));
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/projection.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/permission_projector.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::domain {
class FileSystem;
}  // namespace kavo::domain

namespace kavo::application {

// One projector per key, built once and then only read.
class PermissionProjectorRegistry {
 public:
  static PermissionProjectorRegistry create() { return {}; }
  // Registers under the projector's own key, replacing one held there.
  PermissionProjectorRegistry with(std::shared_ptr<domain::PermissionProjector> projector) &&;
  std::shared_ptr<domain::PermissionProjector> get(domain::ProjectorKey key) const;

 private:
  std::map<domain::ProjectorKey, std::shared_ptr<domain::PermissionProjector>> projectors_;
};

// The profile's `projector`; else `claude` for a convention file whose last
// path component is "claude.md" in any ASCII case; else `codex` for a Codex
// structured adapter or a `tomlConfigHome` MCP strategy; else none.
std::optional<domain::ProjectorKey> select_projector_key(const domain::AgentProfile& profile);

// The Codex provider's model, else the Claude provider's, else none.
std::optional<std::string> projection_model(const domain::AgentProfile& profile);

// What the projector is told: the provider id, its custom base URL and the
// key variable "OPENAI_API_KEY" come only with a Codex provider selection.
domain::ProjectionContext projection_request(const domain::AgentProfile& profile,
                                             std::string_view project_root,
                                             std::string_view run_dir);

struct ProjectionInputs {
  std::string_view project_root;
  std::string_view run_dir;
  const std::optional<domain::EffectivePermissions>& permissions;
  std::optional<domain::NetworkPolicy> network;
  domain::FileSystem& fs;
  // Whether the kernel lets the launch apply a plan at all
  // (`SandboxEnforcer::available`).
  bool confinement_available = true;
};

// Nothing without a registry (null), a key or a projector for it.
// Otherwise each file in order: its folder made, then written whole or
// merged (merge_managed_toml) into the current text, of which only a
// missing file counts as empty and a file that is not UTF-8 is replaced;
// any other failure ends the step with the converted FsError, files
// already written staying. Then the arguments are appended and the
// variables upserted.
AppResult<void> apply_permission_projection(const PermissionProjectorRegistry* registry,
                                            const domain::AgentProfile& profile,
                                            const ProjectionInputs& in, domain::SpawnSpec& spec);

}  // namespace kavo::application
