#include "domain/permission/sandbox.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(SandboxError)

bool path_within(std::string_view tree, std::string_view path) {
  if (!path.starts_with(tree)) return false;
  return path.size() == tree.size() || tree.ends_with('/') || path[tree.size()] == '/';
}

std::string static_prefix(std::string_view glob) {
  std::string_view out = glob;
  if (const std::size_t wild = glob.find_first_of("*?["); wild != std::string_view::npos) {
    const std::string_view before = glob.substr(0, wild);
    const std::size_t slash = before.rfind('/');
    out = slash == std::string_view::npos || slash == 0 ? std::string_view()
                                                        : before.substr(0, slash);
  }
  while (!out.empty() && out.back() == '/') out.remove_suffix(1);
  return std::string(out);
}

namespace {

// `..` and `.` resolved and doubled `/` folded, by the text alone: a grant
// must be judged by where it points, not by how it is spelt.
std::string normalise(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

std::string joined(const std::string& root, const std::string& prefix) {
  return prefix.empty() ? root : normalise(root + "/" + prefix);
}

enum Class : std::size_t { kReadClass = 0, kWriteClass = 1 };

std::optional<Class> class_of(Capability c) {
  switch (c) {
    case Capability::Read: return kReadClass;
    case Capability::Write:
    case Capability::Delete: return kWriteClass;
    case Capability::ExecuteBash: return std::nullopt;
  }
  return std::nullopt;
}

constexpr std::uint8_t kFlag[2] = {PathAccess::kRead, PathAccess::kWrite};

}  // namespace

std::optional<SandboxPlan> compile_sandbox_plan(const std::optional<EffectivePermissions>& perms,
                                                std::string_view project_root) {
  if (!perms) return std::nullopt;
  const std::string root = normalise(project_root);
  SandboxPlan plan;
  plan.posture = perms->fallback;
  plan.root = root;
  std::uint8_t denied = 0, asked = 0;

  std::vector<std::string> deny[2];
  for (const PermissionRule& rule : perms->rules) {
    const auto cls = class_of(rule.capability);
    if (rule.effect != Effect::Deny || !cls) continue;
    for (const Glob& g : rule.paths) deny[*cls].push_back(joined(root, static_prefix(g.pattern)));
    if (!rule.paths.empty()) denied |= kFlag[*cls];
  }

  for (const PermissionRule& rule : perms->rules) {
    const auto cls = class_of(rule.capability);
    if (rule.effect != Effect::Allow || !cls) continue;
    const std::uint8_t flag = kFlag[*cls];
    for (const Glob& g : rule.paths) {
      // A dropped grant still restricts its class: it matched nothing.
      asked |= flag;
      const std::string path = joined(root, static_prefix(g.pattern));
      if (!path_within(root, path)) continue;
      bool overlaps = false;
      for (const std::string& d : deny[*cls])
        overlaps = overlaps || path == root || path_within(d, path) || path_within(path, d);
      if (overlaps) continue;
      bool merged = false;
      for (PathGrant& grant : plan.grants) {
        if (grant.path == path) {
          grant.access.bits |= flag;
          merged = true;
          break;
        }
      }
      if (!merged) plan.grants.push_back({path, PathAccess{flag}});
    }
  }

  switch (plan.posture) {
    case Posture::Allow: plan.handled.bits = denied; break;
    case Posture::Ask: plan.handled.bits = denied | asked; break;
    case Posture::Deny: plan.handled.bits = PathAccess::kRead | PathAccess::kWrite; break;
  }
  return plan;
}

namespace {

void grant(SandboxPlan& plan, std::string path, std::uint8_t bits) {
  for (PathGrant& g : plan.grants)
    if (g.path == path) {
      g.access.bits |= bits;
      return;
    }
  plan.grants.push_back({std::move(path), PathAccess{bits}});
}

}  // namespace

void confine_agent(SandboxPlan& plan, const AgentQuarters& quarters) {
  if (!plan.restricts()) return;
  const std::string kavoi = joined(plan.root, ".kavoi");
  for (PathGrant& g : plan.grants)
    if (path_within(kavoi, g.path)) g.access.bits &= ~(PathAccess::kWrite | PathAccess::kWriteOnly);
  std::erase_if(plan.grants, [](const PathGrant& g) { return g.access.empty(); });
  if (!plan.handled.has(PathAccess::kWrite)) {
    plan.handled.bits |= PathAccess::kWrite;
    grant(plan, "/", PathAccess::kWriteOnly);
  }
  plan.read_only.push_back(kavoi);
  for (const std::string& w : quarters.writable) grant(plan, normalise(w), PathAccess::kWrite);
  for (const std::string& r : quarters.readable) grant(plan, normalise(r), PathAccess::kRead);
  grant(plan, "/dev/null", PathAccess::kWrite);
  grant(plan, "/dev/tty", PathAccess::kWrite);
  if (plan.handled.has(PathAccess::kRead))
    for (const std::string_view folder : kSystemFolders)
      grant(plan, std::string(folder), PathAccess::kRead);
}

}  // namespace kavo::domain
