#include "domain/permission/confined_read.hpp"

#include <string>

#include "domain/permission/sandbox.hpp"

namespace kavo::domain {
namespace {

// A deny names its fixed prefix's whole tree when nothing but `**` (or
// nothing) follows the prefix: `secret`, `secret/**`, `secret/**/*`.
bool names_whole_tree(std::string_view glob, std::string_view prefix) {
  std::string_view rest = glob.substr(prefix.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return rest.empty() || rest == "**" || rest == "**/*";
}

bool denied(const EffectivePermissions& permissions, std::string_view root, std::string_view path) {
  if (!path_within(root, path) || path.size() == root.size()) return false;
  const std::string_view relative = path.substr(root == "/" ? 1 : root.size() + 1);
  for (const PermissionRule& rule : permissions.rules) {
    if (rule.capability != Capability::Read || rule.effect != Effect::Deny) continue;
    for (const Glob& glob : rule.paths) {
      std::string_view pattern = glob.pattern;
      while (pattern.starts_with("./")) pattern.remove_prefix(2);
      if (Glob{std::string(pattern)}.matches(relative)) return true;
      const std::string prefix = static_prefix(pattern);
      if (names_whole_tree(pattern, prefix) && (prefix.empty() || path_within(prefix, relative)))
        return true;
    }
  }
  return false;
}

}  // namespace

bool confinement_reads(const std::optional<EffectivePermissions>& permissions,
                       std::string_view project_root, std::string_view path) {
  const std::optional<SandboxPlan> plan = compile_sandbox_plan(permissions, project_root);
  if (!plan) return true;
  if (denied(*permissions, plan->root, path)) return false;
  if (!plan->handled.has(PathAccess::kRead)) return true;
  for (const PathGrant& grant : plan->grants)
    if ((grant.access.has(PathAccess::kRead) || grant.access.has(PathAccess::kWrite)) &&
        path_within(grant.path, path))
      return true;
  return false;
}

}  // namespace kavo::domain
