#include "infrastructure/sandbox/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/child.hpp"

namespace kavo::infrastructure {

using domain::PathAccess;

namespace {

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string folder_above(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string_view entry_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The interpreter a script's first line names, looked up when it goes
// through env; none for a program that is no script.
std::optional<std::string> script_interpreter(const std::string& script,
                                              std::string_view search_path) {
  UniqueFd fd(::open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char head[256];
  const ssize_t n = ::read(fd.get(), head, sizeof head - 1);
  if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.emplace_back(line.substr(start, end - start));
    at = end;
  }
  if (words.empty()) return std::nullopt;
  if (words[0].ends_with("/env")) {
    for (std::size_t i = 1; i < words.size(); ++i)
      if (!words[i].starts_with('-') && words[i].find('=') == std::string::npos) {
        auto found = resolve_program(words[i], search_path);
        return found ? std::optional<std::string>(*found) : std::nullopt;
      }
    return std::nullopt;
  }
  return words[0];
}

// The outermost `node_modules` of a real path: Node resolves a package's
// dependencies from every `node_modules` above it, and npm and pnpm keep
// platform packages beside the package or in their store below it.
std::optional<std::string> modules_tree(const std::string& real) {
  constexpr std::string_view kModules = "/node_modules/";
  const auto at = real.find(kModules);
  if (at == std::string::npos) return std::nullopt;
  return real.substr(0, at + kModules.size() - 1);
}

// A tree too wide to hand a read-restricted child: the root, the user's
// home or a folder that holds it.
bool too_wide(const std::string& tree) {
  if (tree == "/") return true;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return false;
  std::string h = home;
  while (h.size() > 1 && h.ends_with('/')) h.pop_back();
  return h == tree || (h.starts_with(tree) && h[tree.size()] == '/');
}

}  // namespace

domain::SandboxPlan with_program(domain::SandboxPlan plan, const std::string& program,
                                 std::string_view search_path) {
  if (!plan.restricts()) return plan;
  // Both forms of the plan: the one Landlock enforces alone where no
  // private view carves the denies may restrict reading where the other
  // does not.
  std::vector<std::vector<domain::PathGrant>*> forms;
  if (plan.handled.has(PathAccess::kRead)) forms.push_back(&plan.grants);
  if (plan.without_view && plan.without_view->handled.has(PathAccess::kRead))
    forms.push_back(&plan.without_view->grants);
  auto grant = [&](const std::string& path) {
    for (std::vector<domain::PathGrant>* grants : forms) {
      const auto same = std::find_if(grants->begin(), grants->end(),
                                     [&](const domain::PathGrant& g) { return g.path == path; });
      if (same != grants->end())
        same->access.bits |= PathAccess::kRead;
      else
        grants->push_back({path, PathAccess{PathAccess::kRead}});
    }
  };
  // Whatever the plan restricts, what the program needs is bound back into
  // the folders its view makes its own; a tree that is one of them, or
  // holds one, would undo them.
  std::vector<std::string> own;
  for (const std::string& folder : plan.private_folders)
    own.push_back(canonical_path(folder).value_or(folder));
  auto bind = [&](const std::string& tree) {
    if (std::any_of(own.begin(), own.end(),
                    [&](const std::string& f) { return domain::path_within(tree, f); }))
      return false;
    if (std::find(plan.program_trees.begin(), plan.program_trees.end(), tree) ==
        plan.program_trees.end())
      plan.program_trees.push_back(tree);
    return true;
  };
  // The first of the trees, widest first, that is not too wide; the file
  // itself at last.
  auto grant_narrowest = [&](std::initializer_list<std::string> trees) {
    bool granted = false, bound = false;
    for (const std::string& tree : trees) {
      if (too_wide(tree)) continue;
      if (!granted) grant(tree);
      granted = true;
      bound = bound || bind(tree);
      if (bound) return;
    }
  };
  if (const auto resolved = canonical_path(program)) {
    const std::string folder = folder_above(*resolved);
    if (const auto modules = modules_tree(*resolved))
      grant_narrowest({*modules, folder, *resolved});
    else
      grant_narrowest({folder, *resolved});
    // A link to it (npm's `bin/claude`) is reached through its own folder.
    if (const auto linked = canonical_path(folder_above(program)))
      if (!domain::path_within(*linked, *resolved) && !too_wide(*linked)) bind(*linked);
    if (const auto interpreter = script_interpreter(*resolved, search_path))
      if (const auto real = canonical_path(*interpreter)) {
        // A runtime lives in a tree: bin/node beside lib/node_modules.
        const std::string bin = folder_above(*real);
        if (entry_name(bin) == "bin")
          grant_narrowest({folder_above(bin), bin, *real});
        else
          grant_narrowest({bin, *real});
      }
  }
  // Kavo's own folder: the agent's bridge back to Kavo runs from it.
  if (const auto self = canonical_path("/proc/self/exe")) {
    grant(folder_above(*self));
    bind(folder_above(*self));
  }
  for (const std::string_view path : kRuntimeReads) grant(std::string(path));
  return plan;
}

}  // namespace kavo::infrastructure
