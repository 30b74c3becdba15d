#include "backend/core/modules/git.hpp"

#include "application/git/usecases.hpp"

namespace kavo::backend::core {

namespace git = application::git;

GitModule::GitModule(const GitModuleDeps& d)
    : git_status(std::make_shared<git::GitStatus>(d.repository)),
      git_stage(std::make_shared<git::GitStage>(d.repository)),
      git_unstage(std::make_shared<git::GitUnstage>(d.repository)),
      git_commit(std::make_shared<git::GitCommit>(d.repository, d.events)),
      git_branches(std::make_shared<git::GitBranches>(d.repository)),
      git_checkout(std::make_shared<git::GitCheckout>(d.repository, d.events)),
      git_log(std::make_shared<git::GitLog>(d.repository)),
      git_init(std::make_shared<git::GitInit>(d.repository, d.events)),
      git_graph(std::make_shared<git::GitGraph>(d.repository)) {}

}  // namespace kavo::backend::core
