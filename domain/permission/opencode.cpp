#include "domain/permission/opencode.hpp"

namespace kavo::domain {

namespace {

// A write rule speaks of every path when one of its globs matches the text
// "**" (taken as text): `**` and `*` do, `src/**` does not.
Posture edit_posture(const EffectivePermissions& perms) {
  bool allowed = false;
  for (const PermissionRule& rule : perms.rules) {
    if (rule.capability != Capability::Write) continue;
    for (const Glob& g : rule.paths) {
      if (!g.matches("**")) continue;
      if (rule.effect == Effect::Deny) return Posture::Deny;
      allowed = true;
      break;
    }
  }
  return allowed ? Posture::Allow : perms.fallback;
}

}  // namespace

std::optional<json::Value> opencode_permission_block(
    const std::optional<EffectivePermissions>& perms) {
  if (!perms) return std::nullopt;
  // Only a rule that decides the empty command line speaks of every command.
  return json::Value(json::Object{{"bash", posture_name(perms->decide_bash(""))},
                                  {"edit", posture_name(edit_posture(*perms))}});
}

}  // namespace kavo::domain
