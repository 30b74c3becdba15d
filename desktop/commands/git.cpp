// The git panel: the repository whose working folder is the project root.
#include "backend/core/modules/git.hpp"

#include "application/git/usecases.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

namespace ag = application::git;

// The core's nine use cases, over its one adapter; each call opens the
// repository.
struct GitCommands {
  explicit GitCommands(const backend::core::GitModule& git)
      : init(git.git_init),
        status(git.git_status),
        stage(git.git_stage),
        unstage(git.git_unstage),
        commit(git.git_commit),
        branches(git.git_branches),
        checkout(git.git_checkout),
        log(git.git_log),
        graph(git.git_graph) {}

  std::shared_ptr<ag::GitInit> init;
  std::shared_ptr<ag::GitStatus> status;
  std::shared_ptr<ag::GitStage> stage;
  std::shared_ptr<ag::GitUnstage> unstage;
  std::shared_ptr<ag::GitCommit> commit;
  std::shared_ptr<ag::GitBranches> branches;
  std::shared_ptr<ag::GitCheckout> checkout;
  std::shared_ptr<ag::GitLog> log;
  std::shared_ptr<ag::GitGraph> graph;
};

std::uint64_t unsigned_arg(const Call& call, std::size_t i) {
  const auto* n = std::get_if<std::uint64_t>(&call.args[i]);
  return n != nullptr ? *n : 0;
}

}  // namespace

void register_git_bodies(ipc::Router& router, const Workspace& ws) {
  auto git = std::make_shared<GitCommands>(*ws.git);

  router.set_body("git_status", [git](Call& call) -> BodyResult {
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    auto out = git->status->execute(p.root.text());
    if (!out) return fail(out.error());
    return answer(dto::git_status_list_dto(*out));
  });
  router.set_body("git_stage", [git](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::GitStageRequestDto>(call, 0));
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    if (auto r = git->stage->execute(p.root.text(), request.path); !r) return fail(r.error());
    return answer_null();
  });
  router.set_body("git_unstage", [git](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::GitStageRequestDto>(call, 0));
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    if (auto r = git->unstage->execute(p.root.text(), request.path); !r) return fail(r.error());
    return answer_null();
  });
  router.set_body("git_commit", [git](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::GitCommitRequestDto>(call, 0));
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    auto made = git->commit->execute({p.root.text(), request.message, p.id});
    if (!made) return fail(made.error());
    return answer(dto::git_commit_dto(*made));
  });
  router.set_body("git_log", [git](Call& call) -> BodyResult {
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    auto out = git->log->execute(p.root.text(), unsigned_arg(call, 1));
    if (!out) return fail(out.error());
    return answer(dto::git_commit_list_dto(*out));
  });
  router.set_body("git_graph", [git](Call& call) -> BodyResult {
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    auto out = git->graph->execute(p.root.text(), unsigned_arg(call, 1));
    if (!out) return fail(out.error());
    return answer(dto::graph_commit_list_dto(*out));
  });
  router.set_body("git_branches", [git](Call& call) -> BodyResult {
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    auto out = git->branches->execute(p.root.text());
    if (!out) return fail(out.error());
    return answer(dto::git_branches_dto(std::move(*out)));
  });
  router.set_body("git_checkout", [git](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::GitCheckoutRequestDto>(call, 0));
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    const auto when_no_branch =
        request.create ? ag::WhenNoBranch::Create : ag::WhenNoBranch::Resolve;
    if (auto r = git->checkout->execute(p.root.text(), request.branch, p.id, when_no_branch); !r)
      return fail(r.error());
    return answer_null();
  });
  router.set_body("git_init", [git](Call& call) -> BodyResult {
    const domain::Project p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    if (auto r = git->init->execute(p.root.text(), p.id); !r) return fail(r.error());
    return answer_null();
  });
}

}  // namespace kavo::desktop::commands
