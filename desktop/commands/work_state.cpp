// The work panel's snapshot of a project: its agents' live sessions,
// mailbox tickets and background tasks, and its conversations.
#include "backend/core/modules/work_state.hpp"

#include "application/workstate/project.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult get_project_work_state(Call& call) {
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  auto state = ws.work_state->get_project_work_state->execute(project);
  if (!state) return fail(state.error());
  return answer(dto::work_state_dto(*state));
}

}  // namespace

void register_work_state_bodies(ipc::Router& router) {
  router.set_body("get_project_work_state", get_project_work_state);
}

}  // namespace kavo::desktop::commands
