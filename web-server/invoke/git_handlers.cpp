// The project's git repository, at the root the registry gives, whatever
// the project's remote reference says.
#include "application/git/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/git.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

const backend::core::GitModule& git_of(const ServerCore& server) { return *core_of(server).git; }

template <class R>
ArgResult<RecordAndProject<R>> git_request(std::string_view command, const CommandArgs& args,
                                    const ServerCore& server) {
  return read_record_and_project<R>(command, args, core_of(server));
}

constexpr std::uint64_t kLogLimit = 50;
constexpr std::uint64_t kGraphLimit = 200;

}  // namespace

Outcome invoke_git_status(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "git_status"));
  return answer(dto::git_status_list_dto(KAVO_TRY(git_of(server).git_status->execute(p.root.text()))));
}

Outcome invoke_git_stage(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(git_request<dto::GitStageRequestDto>("git_stage", args, server));
  KAVO_TRY(git_of(server).git_stage->execute(p.root.text(), r.path));
  return answer_null();
}

Outcome invoke_git_unstage(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(git_request<dto::GitStageRequestDto>("git_unstage", args, server));
  KAVO_TRY(git_of(server).git_unstage->execute(p.root.text(), r.path));
  return answer_null();
}

Outcome invoke_git_commit(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(git_request<dto::GitCommitRequestDto>("git_commit", args, server));
  return answer(
      dto::git_commit_dto(KAVO_TRY(git_of(server).git_commit->execute({p.root.text(), r.message, p.id}))));
}

Outcome invoke_git_log(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "git_log"));
  const std::uint64_t limit = usize_arg(args, "limit").value_or(kLogLimit);
  return answer(dto::git_commit_list_dto(KAVO_TRY(git_of(server).git_log->execute(p.root.text(), limit))));
}

Outcome invoke_git_graph(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "git_graph"));
  const std::uint64_t limit = usize_arg(args, "limit").value_or(kGraphLimit);
  return answer(
      dto::graph_commit_list_dto(KAVO_TRY(git_of(server).git_graph->execute(p.root.text(), limit))));
}

Outcome invoke_git_branches(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "git_branches"));
  return answer(dto::git_branches_dto(KAVO_TRY(git_of(server).git_branches->execute(p.root.text()))));
}

Outcome invoke_git_checkout(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(git_request<dto::GitCheckoutRequestDto>("git_checkout", args, server));
  KAVO_TRY(git_of(server).git_checkout->execute(
      p.root.text(), r.branch, p.id,
      r.create ? application::git::WhenNoBranch::Create : application::git::WhenNoBranch::Resolve));
  return answer_null();
}

Outcome invoke_git_init(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "git_init"));
  KAVO_TRY(git_of(server).git_init->execute(p.root.text(), p.id));
  return answer_null();
}

}  // namespace kavo::web_server
