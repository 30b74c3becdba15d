// The git panel: the repository whose working folder is the project's
// root, whatever the project's remote reference says. Each call opens the
// repository.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

extern const Command<ProjectRequest, dto::GitStatusListDto> kGitStatus;
extern const Command<dto::GitStageRequestDto, Nothing> kGitStage;
extern const Command<dto::GitStageRequestDto, Nothing> kGitUnstage;
extern const Command<dto::GitCommitRequestDto, dto::GitCommitDto> kGitCommit;
// At most `limit` commits, 50 when left out.
extern const Command<ProjectLimitRequest, dto::GitCommitListDto> kGitLog;
// At most `limit` commits, 200 when left out.
extern const Command<ProjectLimitRequest, dto::GraphCommitListDto> kGitGraph;
extern const Command<ProjectRequest, dto::GitBranchesDto> kGitBranches;
// `create` makes the branch at HEAD when no branch has the name; without
// it the name is resolved as a revision.
extern const Command<dto::GitCheckoutRequestDto, Nothing> kGitCheckout;
extern const Command<ProjectRequest, Nothing> kGitInit;

template <class F>
void for_each_git_command(F&& f) {
  f(kGitStatus);
  f(kGitStage);
  f(kGitUnstage);
  f(kGitCommit);
  f(kGitLog);
  f(kGitGraph);
  f(kGitBranches);
  f(kGitCheckout);
  f(kGitInit);
}

}  // namespace kavo::backend::commands
