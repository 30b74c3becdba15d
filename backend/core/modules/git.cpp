#include "backend/core/modules/git.hpp"

#include "application/git/usecases.hpp"

namespace kavo::backend::core {

namespace git = application::git;

GitModule::GitModule(const GitModuleDeps& d)
    : git_status(std::make_shared<git::GitStatus>(git::GitStatusPorts{d.repository})),
      git_stage(std::make_shared<git::GitStage>(git::GitStagePorts{d.repository})),
      git_unstage(std::make_shared<git::GitUnstage>(git::GitUnstagePorts{d.repository})),
      git_commit(std::make_shared<git::GitCommit>(git::GitCommitPorts{d.repository, d.events})),
      git_branches(std::make_shared<git::GitBranches>(git::GitBranchesPorts{d.repository})),
      git_checkout(
          std::make_shared<git::GitCheckout>(git::GitCheckoutPorts{d.repository, d.events})),
      git_log(std::make_shared<git::GitLog>(git::GitLogPorts{d.repository})),
      git_init(std::make_shared<git::GitInit>(git::GitInitPorts{d.repository, d.events})),
      git_graph(std::make_shared<git::GitGraph>(git::GitGraphPorts{d.repository})) {}

}  // namespace kavo::backend::core
