// The opening of a project with its reconcile steps, its creation and its
// closing: each drives the project's watcher and MCP server.
#include "backend/core/modules/projects.hpp"

#include "application/agent/usecases.hpp"
#include "application/layout/snapshot.hpp"
#include "application/project/close.hpp"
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

}  // namespace

void register_project_bodies(ipc::Router& router) {
  router.set_body("open_project", open_project);
  router.set_body("create_project", create_project);
  router.set_body("close_project", close_project);
}

}  // namespace kavo::desktop::commands
