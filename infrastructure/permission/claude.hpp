// The Claude Code projector: an agent's permissions as the program's own
// `.claude/settings.local.json` (permission mode, allow and deny lists, the
// project root as an extra folder, the model). It only computes texts; the
// launch writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/permission/permission.hpp"
#include "domain/permission/projection.hpp"
#include "domain/ports/permission_projector.hpp"

namespace kavo::infrastructure {

inline constexpr std::string_view kClaudeSettingsPath = ".claude/settings.local.json";

class ClaudePermissionProjector final : public domain::PermissionProjector {
 public:
  domain::ProjectorKey key() const override { return domain::ProjectorKey::Claude; }
  // Nothing when there are neither permissions nor a model; the network
  // flag plays no part.
  domain::PermissionProjection project(
      const std::optional<domain::EffectivePermissions>& permissions, bool network_allowed,
      const domain::ProjectionContext& context) override;
  std::vector<std::string> owned_replace_paths() const override {
    return {std::string(kClaudeSettingsPath)};
  }
};

namespace permission {

// "Name(pattern)" for each pattern, or "Name" alone when there is none.
void push_path_entries(std::vector<std::string>& out, std::string_view tool,
                       const domain::PathScope& paths);

// The entries of the rules with effect `wanted`, in rule order, unescaped
// and not de-duplicated.
std::vector<std::string> claude_permission_entries(const domain::EffectivePermissions& permissions,
                                                   domain::Effect wanted);

}  // namespace permission

}  // namespace kavo::infrastructure
