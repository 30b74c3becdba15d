#include "domain/permission/confined_read.hpp"

#include <string>

#include "domain/permission/sandbox.hpp"

namespace kavo::domain {
namespace {

// Whether a read deny's carve-out hides `path`: a whole tree, or a match
// of its pattern, which hides the match's own tree too.
bool hidden(const SandboxPlan& plan, std::string_view path) {
  if (!path_within(plan.root, path) || path.size() == plan.root.size()) return false;
  const std::string relative(path.substr(plan.root == "/" ? 1 : plan.root.size() + 1));
  for (const CarveOut& carve : plan.carve_outs) {
    if (!carve.access.has(PathAccess::kRead) || !path_within(carve.path, path)) continue;
    if (carve.pattern.empty()) return true;
    const Glob glob{carve.pattern};
    for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
      const std::string head = relative.substr(0, end);
      if (glob.matches(head) || glob.matches("/" + head)) return true;
      if (end == std::string::npos) break;
    }
  }
  return false;
}

}  // namespace

bool confinement_reads(const std::optional<EffectivePermissions>& permissions,
                       std::string_view project_root, std::string_view path) {
  const std::optional<SandboxPlan> plan = compile_sandbox_plan(permissions, project_root);
  if (!plan) return true;
  if (hidden(*plan, path)) return false;
  if (!plan->handled.has(PathAccess::kRead)) return true;
  for (const PathGrant& grant : plan->grants)
    if ((grant.access.has(PathAccess::kRead) || grant.access.has(PathAccess::kWrite)) &&
        path_within(grant.path, path))
      return true;
  return false;
}

}  // namespace kavo::domain
