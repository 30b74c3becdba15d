// The answers of the project, first-run, health and git commands made from
// their use cases' outputs: one conversion per command, called by both
// doors, so that the desktop and the remote door answer the same record.
#pragma once

#include "application/agent/usecases.hpp"
#include "application/git/usecases.hpp"
#include "application/health.hpp"
#include "backend/dto/workspace.hpp"

namespace kavo::backend::dto {

ProjectDto project_dto(const domain::Project& p);
ProjectListDto project_list_dto(const std::vector<domain::Project>& projects);
FirstRunStateDto first_run_state_dto(application::FirstRunStateOutput out);
HealthResponseDto health_response_dto(application::HealthOutput out);

GitStatusListDto git_status_list_dto(const application::git::GitStatusOutput& out);
GitCommitListDto git_commit_list_dto(const application::git::GitLogOutput& out);
GraphCommitListDto graph_commit_list_dto(const application::git::GitGraphOutput& out);
GitBranchesDto git_branches_dto(application::git::GitBranchesOutput out);
GitCommitDto git_commit_dto(const domain::GitCommitInfo& made);

}  // namespace kavo::backend::dto
