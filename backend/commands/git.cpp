#include "backend/commands/git.hpp"

#include "application/git/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/git.hpp"
#include "backend/dto/workspace_conversion.hpp"

namespace kavo::backend::commands {

namespace {

constexpr std::uint64_t kLogLimit = 50;
constexpr std::uint64_t kGraphLimit = 200;

}  // namespace

constinit const Command<ProjectRequest, dto::GitStatusListDto> kGitStatus{
    "git_status", Doors::Both, [](const BackendCore& core, ProjectRequest r) -> Out<dto::GitStatusListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::git_status_list_dto(KAVO_TRY(core.git->git_status->execute(p.root.text())));
    }};

constinit const Command<dto::GitStageRequestDto, Nothing> kGitStage{
    "git_stage", Doors::Both, [](const BackendCore& core, dto::GitStageRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      KAVO_TRY(core.git->git_stage->execute(p.root.text(), r.path));
      return Nothing{};
    }};

constinit const Command<dto::GitStageRequestDto, Nothing> kGitUnstage{
    "git_unstage", Doors::Both, [](const BackendCore& core, dto::GitStageRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      KAVO_TRY(core.git->git_unstage->execute(p.root.text(), r.path));
      return Nothing{};
    }};

constinit const Command<dto::GitCommitRequestDto, dto::GitCommitDto> kGitCommit{
    "git_commit", Doors::Both,
    [](const BackendCore& core, dto::GitCommitRequestDto r) -> Out<dto::GitCommitDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::git_commit_dto(KAVO_TRY(core.git->git_commit->execute({p.root.text(), r.message, p.id})));
    }};

constinit const Command<ProjectLimitRequest, dto::GitCommitListDto> kGitLog{
    "git_log", Doors::Both, [](const BackendCore& core, ProjectLimitRequest r) -> Out<dto::GitCommitListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::git_commit_list_dto(
          KAVO_TRY(core.git->git_log->execute(p.root.text(), r.limit.value_or(kLogLimit))));
    }};

constinit const Command<ProjectLimitRequest, dto::GraphCommitListDto> kGitGraph{
    "git_graph", Doors::Both,
    [](const BackendCore& core, ProjectLimitRequest r) -> Out<dto::GraphCommitListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::graph_commit_list_dto(
          KAVO_TRY(core.git->git_graph->execute(p.root.text(), r.limit.value_or(kGraphLimit))));
    }};

constinit const Command<ProjectRequest, dto::GitBranchesDto> kGitBranches{
    "git_branches", Doors::Both, [](const BackendCore& core, ProjectRequest r) -> Out<dto::GitBranchesDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::git_branches_dto(KAVO_TRY(core.git->git_branches->execute(p.root.text())));
    }};

constinit const Command<dto::GitCheckoutRequestDto, Nothing> kGitCheckout{
    "git_checkout", Doors::Both, [](const BackendCore& core, dto::GitCheckoutRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto when_no_branch =
          r.create ? application::git::WhenNoBranch::Create : application::git::WhenNoBranch::Resolve;
      KAVO_TRY(core.git->git_checkout->execute(p.root.text(), r.branch, p.id, when_no_branch));
      return Nothing{};
    }};

constinit const Command<ProjectRequest, Nothing> kGitInit{
    "git_init", Doors::Both, [](const BackendCore& core, ProjectRequest r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      KAVO_TRY(core.git->git_init->execute(p.root.text(), p.id));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
