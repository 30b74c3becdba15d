// What the user's own programs run later from a project, kept read-only
// to the agent whatever its plan: git runs the hooks and obeys the
// configuration of each git folder of the project (its `.git`, or the
// folder a `.git` file names, wherever it lies; its submodules' and its
// worktrees' folders) in the user's next plain `git status`, unconfined.
//
//   KAVO_TRY(keep_run_later(plan));  // before the view is prepared
//   // plan.run_later: kept read-only by the view, in the project or not
//   KAVO_TRY(keep_run_later(plan));  // before the view and the rules
//   // plan.run_later: the paths in the project, kept by the view;
//   // plan.read_only: those elsewhere, kept by the grants.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "domain/permission/sandbox.hpp"

namespace kavo::infrastructure {

// Adds to `plan.run_later`, for each git folder of its project, the hooks folder
// (made where missing, as git would make it), the `config` file, each
// worktree's `config.worktree`, and a `core.hooksPath` folder that lies in
// the project. A hooks folder or configuration that is a link, or one that
// cannot be read, is refused with its path and the reason. Nothing for a
// plan that restricts nothing or has no root.
// Also the files that send the user's git elsewhere, where they exist:
// each git folder's `commondir`, its worktrees' `commondir` and `gitdir`,
// a `.git` file; and, kept by the grants (`plan.read_only`), the folders the
// user's global git configuration runs from (`user_git_folders`) and a
// `core.hooksPath` outside the project, so that none can be made either.
// And so for each repository recorded as a gitlink in the index (and in
// theirs) whose `.git` stands in the project, which the user's git at the
// root recurses into: their paths relative to the root are answered.
Result<std::vector<std::string>, std::string> keep_run_later(domain::SandboxPlan& plan);

// The folders the user's global git configuration (`~/.gitconfig`,
// `$XDG_CONFIG_HOME/git/config`, as this process's environment names
// them) runs from: `core.hooksPath` and `init.templateDir`, absolute or
// beneath `~/`. Its includes are not followed.
std::vector<std::string> user_git_folders();

}  // namespace kavo::infrastructure
