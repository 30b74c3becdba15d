// The project list, the first-run state and the opening of a project with
// its reconcile steps.
#include "backend/core/modules/projects.hpp"

#include "application/agent/usecases.hpp"
#include "application/layout/snapshot.hpp"
#include "application/project/close.hpp"
#include "application/project/context.hpp"
#include "application/project/create.hpp"
#include "application/project/open.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/core/reconcile.hpp"
#include "backend/core/reconcile_open.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult first_run_state(Call& call) {
  auto out = workspace_of(call).configuration->first_run_state->execute();
  if (!out) return fail(out.error());
  return answer(dto::first_run_state_dto(std::move(*out)));
}

BodyResult list_projects(Call& call) {
  auto out = workspace_of(call).projects->list_projects->execute();
  if (!out) return fail(out.error());
  return answer(dto::project_list_dto(out->projects));
}

BodyResult open_project(Call& call) {
  const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(text_arg(call, 0)));
  Workspace& ws = workspace_of(call);
  auto opened = ws.projects->open_project->execute(id);
  if (!opened) return fail(opened.error());
  // Best effort: a failed step is dropped and the next one runs.
  (void)ws.work_state->reconcile_layouts->execute(id);
  (void)ws.work_state->reconcile_live_state->execute(id);
  (void)ws.background->reconcile_background_tasks->execute(id);
  // The project counts as open from here: its request watcher and MCP
  // server run (once, however often it is opened).
  ws.runtime->ensure_orchestrator_watch(opened->project);
  ws.runtime->migrate_claude_run_dirs(opened->project);
  return answer(dto::project_dto(opened->project));
}

// The new project's watcher and MCP server start with it; a failed start
// leaves the answer as it is.
BodyResult create_project(Call& call) {
  auto request = KAVO_TRY(record_arg<dto::CreateProjectRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  auto created = ws.projects->create_project->execute(
      {std::move(request.name), std::move(request.root), std::move(request.remote),
       std::move(request.default_profile_id)});
  if (!created) return fail(created.error());
  ws.runtime->ensure_orchestrator_watch(created->project);
  return answer(dto::project_dto(created->project));
}

// Records which agent cells run, then stops the project's watcher and MCP
// server; terminals, agents and tasks keep running.
BodyResult close_project(Call& call) {
  const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(text_arg(call, 0)));
  Workspace& ws = workspace_of(call);
  // Only terminal sessions count as running: the question is asked per cell.
  (void)ws.work_state->snapshot_running_agents->execute(id);
  ws.runtime->stop_orchestrator_watch(id);
  if (auto closed = ws.projects->close_project->execute({std::nullopt, id}); !closed)
    return fail(closed.error());
  return answer_null();
}

BodyResult read_project_context(Call& call) {
  Workspace& ws = workspace_of(call);
  const domain::Project project = KAVO_TRY(resolve_project(ws, text_arg(call, 0)));
  auto text = ws.projects->read_project_context->execute(project);
  if (!text) return fail(text.error());
  return answer(*text);
}

BodyResult update_project_context(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::UpdateProjectContextRequestDto>(call, 0));
  Workspace& ws = workspace_of(call);
  domain::Project project = KAVO_TRY(resolve_project(ws, request.project_id));
  if (auto r = ws.projects->update_project_context->execute({std::move(project), request.content});
      !r)
    return fail(r.error());
  return answer_null();
}

}  // namespace

void register_project_bodies(ipc::Router& router) {
  router.set_body("first_run_state", first_run_state);
  router.set_body("list_projects", list_projects);
  router.set_body("open_project", open_project);
  router.set_body("create_project", create_project);
  router.set_body("close_project", close_project);
  router.set_body("read_project_context", read_project_context);
  router.set_body("update_project_context", update_project_context);
}

}  // namespace kavo::desktop::commands
