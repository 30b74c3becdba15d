#include "domain/permission/sandbox.hpp"

#include <algorithm>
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

namespace {

// Whether a deny glob names its fixed prefix's whole tree: the prefix
// itself, or everything beneath it.
// `prefix` is the glob's static prefix, which begins it.
bool names_whole_tree(std::string_view glob, std::string_view prefix) {
  std::string_view rest = glob.substr(prefix.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return rest.empty() || rest == "**" || rest == "**/*";
}

void add_grant(std::vector<PathGrant>& grants, const std::string& path, std::uint8_t flag) {
  for (PathGrant& grant : grants)
    if (grant.path == path) {
      grant.access.bits |= flag;
      return;
    }
  grants.push_back({path, PathAccess{flag}});
}

struct Candidate {
  std::string path;
  std::uint8_t flag;
  Class cls;
};

}  // namespace

std::optional<SandboxPlan> compile_sandbox_plan(const std::optional<EffectivePermissions>& perms,
                                                std::string_view project_root) {
  if (!perms) return std::nullopt;
  const std::string root = normalise(project_root);
  SandboxPlan plan;
  plan.posture = perms->fallback;
  plan.root = root;
  std::uint8_t denied = 0, asked = 0, outside = 0;

  std::vector<std::string> deny[2];
  for (const PermissionRule& rule : perms->rules) {
    const auto cls = class_of(rule.capability);
    if (rule.effect != Effect::Deny || !cls) continue;
    for (const Glob& g : rule.paths) {
      const std::string prefix = static_prefix(g.pattern);
      const std::string tree = joined(root, prefix);
      deny[*cls].push_back(tree);
      // Only the project is carved: a deny outside it restricts its class.
      if (!path_within(root, tree)) {
        outside |= kFlag[*cls];
        continue;
      }
      std::string_view pattern = g.pattern;
      while (pattern.starts_with("./")) pattern.remove_prefix(2);
      const bool whole = names_whole_tree(g.pattern, prefix);
      CarveOut carve{tree, whole ? "" : std::string(pattern), PathAccess{kFlag[*cls]},
                     whole && pattern.size() > prefix.size() && tree != root};
      if (std::find(plan.carve_outs.begin(), plan.carve_outs.end(), carve) == plan.carve_outs.end())
        plan.carve_outs.push_back(std::move(carve));
    }
    if (!rule.paths.empty()) denied |= kFlag[*cls];
  }

  std::vector<Candidate> candidates;
  for (const PermissionRule& rule : perms->rules) {
    const auto cls = class_of(rule.capability);
    if (rule.effect != Effect::Allow || !cls) continue;
    for (const Glob& g : rule.paths) {
      // A dropped grant still restricts its class: it matched nothing.
      asked |= kFlag[*cls];
      std::string path = joined(root, static_prefix(g.pattern));
      if (path_within(root, path)) candidates.push_back({std::move(path), kFlag[*cls], *cls});
    }
  }

  // The deny wins: an allowed tree within one that a deny of its class, or
  // a hiding one, takes out whole grants nothing.
  for (const Candidate& c : candidates) {
    const bool taken =
        std::any_of(plan.carve_outs.begin(), plan.carve_outs.end(), [&](const CarveOut& carve) {
          return carve.pattern.empty() &&
                 (carve.access.has(c.flag) || carve.access.has(PathAccess::kRead)) &&
                 path_within(carve.path, c.path);
        });
    if (!taken) add_grant(plan.grants, c.path, c.flag);
  }
  switch (plan.posture) {
    case Posture::Allow: break;
    case Posture::Ask: plan.handled.bits = asked; break;
    case Posture::Deny: plan.handled.bits = PathAccess::kRead | PathAccess::kWrite; break;
  }
  plan.handled.bits |= outside;

  // Landlock alone: a deny drops every allowed tree of its class that
  // holds it or lies within it, and restricts its class.
  if (!plan.carve_outs.empty()) {
    LandlockOnly alone;
    for (const Candidate& c : candidates) {
      bool overlaps = false;
      for (const std::string& d : deny[c.cls])
        overlaps = overlaps || c.path == root || path_within(d, c.path) || path_within(c.path, d);
      if (!overlaps) add_grant(alone.grants, c.path, c.flag);
    }
    alone.handled.bits = plan.handled.bits | denied;
    plan.without_view = std::move(alone);
  }
  return plan;
}

SandboxPlan without_carve_outs(const SandboxPlan& plan) {
  SandboxPlan alone = plan;
  if (!plan.without_view) return alone;
  alone.grants = plan.without_view->grants;
  alone.handled = plan.without_view->handled;
  alone.carve_outs.clear();
  alone.without_view.reset();
  return alone;
}

void add_grant(SandboxPlan& plan, const std::string& path, PathAccess access) {
  add_grant(plan.grants, path, access.bits);
  if (plan.without_view) add_grant(plan.without_view->grants, path, access.bits);
}

std::vector<std::string> unreadable_without_view(const SandboxPlan& plan) {
  std::vector<std::string> lost;
  if (!plan.without_view) return lost;
  const auto reads = [&](const PathGrant& g) {
    return path_within(plan.root, g.path) &&
           (g.access.has(PathAccess::kRead) || g.access.has(PathAccess::kWrite));
  };
  std::vector<std::string> before;
  if (!plan.handled.has(PathAccess::kRead))
    before.push_back(plan.root);
  else
    for (const PathGrant& g : plan.grants)
      if (reads(g)) before.push_back(g.path);
  if (!plan.without_view->handled.has(PathAccess::kRead)) return lost;
  for (const std::string& tree : before) {
    const bool kept =
        std::any_of(plan.without_view->grants.begin(), plan.without_view->grants.end(),
                    [&](const PathGrant& g) { return reads(g) && path_within(g.path, tree); });
    if (!kept) lost.push_back(tree);
  }
  return lost;
}

namespace {

// Confinement of one form of the plan: its grants and handled rights.
void confine(std::vector<PathGrant>& grants, PathAccess& handled, const std::string& kavoi,
             const AgentQuarters& quarters) {
  for (PathGrant& g : grants)
    if (path_within(kavoi, g.path)) g.access.bits &= ~(PathAccess::kWrite | PathAccess::kWriteOnly);
  std::erase_if(grants, [](const PathGrant& g) { return g.access.empty(); });
  if (!handled.has(PathAccess::kWrite)) {
    handled.bits |= PathAccess::kWrite;
    add_grant(grants, "/", PathAccess::kWriteOnly);
  }
  for (const std::string& w : quarters.writable)
    add_grant(grants, normalise(w), PathAccess::kWrite);
  if (!quarters.temp.empty()) add_grant(grants, normalise(quarters.temp), PathAccess::kWrite);
  for (const std::string& r : quarters.readable) add_grant(grants, normalise(r), PathAccess::kRead);
  add_grant(grants, "/dev/null", PathAccess::kWrite);
  add_grant(grants, "/dev/tty", PathAccess::kWrite);
  if (handled.has(PathAccess::kRead))
    for (const std::string_view folder : kSystemFolders)
      add_grant(grants, std::string(folder), PathAccess::kRead);
}

}  // namespace

void substitute_shared(SandboxPlan& plan, const Substitute& substitute) {
  Substitute normal = substitute;
  normal.shared = normalise(substitute.shared);
  normal.replacement = normalise(substitute.replacement);
  add_grant(plan, normal.replacement,
            PathAccess{normal.file ? static_cast<std::uint8_t>(PathAccess::kRead |
                                                               PathAccess::kWriteOnly)
                                   : PathAccess::kWrite});
  for (const Substitute::Kept& kept : normal.kept)
    add_grant(plan, normalise(normal.shared + "/" + kept.path),
              PathAccess{kept.writable ? PathAccess::kWrite : PathAccess::kRead});
  plan.substitutes.push_back(normal);
}

void confine_agent(SandboxPlan& plan, const AgentQuarters& quarters) {
  if (!plan.restricts()) return;
  const std::string kavoi = joined(plan.root, ".kavoi");
  confine(plan.grants, plan.handled, kavoi, quarters);
  if (plan.without_view)
    confine(plan.without_view->grants, plan.without_view->handled, kavoi, quarters);
  plan.read_only.push_back(kavoi);
  if (!quarters.temp.empty()) plan.temp = normalise(quarters.temp);
}

void keep_from_user_programs(SandboxPlan& plan, const UserPrograms& programs) {
  if (!plan.restricts()) return;
  for (const std::string& folder : programs.private_folders)
    if (folder.starts_with('/')) plan.private_folders.push_back(normalise(folder));
  for (const std::string_view socket : kSealedSockets) plan.sealed.emplace_back(socket);
  for (const std::string& file : programs.start_files) {
    const std::string path = normalise(file);
    if (path.starts_with('/') && path != "/" &&
        std::find(plan.read_only.begin(), plan.read_only.end(), path) == plan.read_only.end())
      plan.read_only.push_back(path);
  }
}

void reach_socket(SandboxPlan& plan, const std::string& path) {
  if (!plan.restricts() || !path.starts_with('/')) return;
  std::string folder = normalise(path);
  folder.resize(std::max<std::size_t>(1, folder.rfind('/')));
  if (std::find(plan.socket_folders.begin(), plan.socket_folders.end(), folder) ==
      plan.socket_folders.end())
    plan.socket_folders.push_back(folder);
}

}  // namespace kavo::domain
