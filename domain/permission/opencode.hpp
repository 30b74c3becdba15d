// The `permission` object of an agent's OpenCode configuration: one posture
// for shell commands and one for file edits, decided by blanket rules only.
#pragma once

#include <optional>

#include "domain/permission/permission.hpp"
#include "json/value.hpp"

namespace kavo::domain {

// {"bash": ..., "edit": ...}, each "ask", "allow" or "deny"; nothing without
// effective permissions (then the configuration carries no `permission`).
std::optional<json::Value> opencode_permission_block(
    const std::optional<EffectivePermissions>& perms);

}  // namespace kavo::domain
