#include "backend/dto/workspace_conversion.hpp"

namespace kavo::backend::dto {

ProjectDto project_dto(const domain::Project& p) {
  return {p.id, p.name, p.root.text(), p.remote, p.created_at};
}

ProjectListDto project_list_dto(const std::vector<domain::Project>& projects) {
  ProjectListDto list;
  list.reserve(projects.size());
  for (const auto& p : projects) list.push_back(project_dto(p));
  return list;
}

FirstRunStateDto first_run_state_dto(application::FirstRunStateOutput out) {
  return {out.first_run, std::move(out.reference_profiles)};
}

HealthResponseDto health_response_dto(application::HealthOutput out) {
  return {std::move(out.version), out.alive, out.time_millis, std::move(out.correlation_id),
          std::move(out.note)};
}

GitStatusListDto git_status_list_dto(const application::git::GitStatusOutput& out) {
  GitStatusListDto list;
  list.reserve(out.files.size());
  for (const auto& f : out.files) list.push_back({f.path, f.staged});
  return list;
}

GitCommitListDto git_commit_list_dto(const application::git::GitLogOutput& out) {
  GitCommitListDto list;
  list.reserve(out.commits.size());
  for (const auto& c : out.commits) list.push_back({c.hash, c.summary});
  return list;
}

GraphCommitListDto graph_commit_list_dto(const application::git::GitGraphOutput& out) {
  GraphCommitListDto list;
  list.reserve(out.commits.size());
  for (const auto& c : out.commits)
    list.push_back({c.hash, c.summary, c.parents, c.refs, c.author, c.timestamp});
  return list;
}

GitBranchesDto git_branches_dto(application::git::GitBranchesOutput out) {
  return {std::move(out.branches), std::move(out.current)};
}

GitCommitDto git_commit_dto(const domain::GitCommitInfo& made) { return {made.hash, made.summary}; }

}  // namespace kavo::backend::dto
