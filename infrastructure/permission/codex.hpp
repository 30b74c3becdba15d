// The Codex projector: an agent's permissions as the managed part of the
// program's `.codex/config.toml` (sandbox mode or permissions profile,
// approval policy, network access, model and model provider), the matching command-line options and
// the network variable. Every text is quoted for TOML.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/permission/permission.hpp"
#include "domain/permission/projection.hpp"
#include "domain/ports/permission_projector.hpp"

namespace kavo::infrastructure {

inline constexpr std::string_view kCodexConfigPath = ".codex/config.toml";

// The permissions profile of an agent Kavo confines whose commands must not
// reach the network: the whole file system writable (Kavo's confinement
// holds it to its permissions) and the network off, which Codex enforces
// on its commands by seccomp alone, without the mounts its other sandboxes
// need and cannot make under Landlock.
inline constexpr std::string_view kCodexNetworkOnlyProfile = "kavo-network-off";
inline constexpr std::string_view kCodexNetworkOnlyProfileFilesystem =
    "permissions.kavo-network-off.filesystem";
inline constexpr std::string_view kCodexNetworkOnlyProfileNetwork =
    "permissions.kavo-network-off.network";

class CodexPermissionProjector final : public domain::PermissionProjector {
 public:
  domain::ProjectorKey key() const override { return domain::ProjectorKey::Codex; }
  domain::PermissionProjection project(
      const std::optional<domain::EffectivePermissions>& permissions, bool network_allowed,
      const domain::ProjectionContext& context) override;
  // The configuration is merged, never owned whole.
  std::vector<std::string> owned_replace_paths() const override { return {}; }
};

namespace permission {

// The one pair CODEX_SANDBOX_NETWORK_DISABLED = "1" or "0".
std::vector<std::pair<std::string, std::string>> codex_network_env(bool network_allowed);

// The top-level keys and the tables of the configuration that are Kavo's:
// each holds what the projection writes, or is taken out where it writes
// none.
std::vector<std::string> codex_managed_keys(const domain::ProjectionContext& context);
std::vector<std::string> codex_managed_tables(const domain::ProjectionContext& context);

// The "model = ..." and "model_provider = ..." lines that apply.
void append_codex_model_config(std::string& out, const domain::ProjectionContext& context);

// The provider table's name, `model_providers."<id>"`.
std::string codex_model_provider_table(std::string_view provider_id);

}  // namespace permission

}  // namespace kavo::infrastructure
