#include "backend/commands/projects.hpp"

#include "application/agent/usecases.hpp"
#include "application/layout/snapshot.hpp"
#include "application/project/close.hpp"
#include "application/project/context.hpp"
#include "application/project/create.hpp"
#include "application/project/open.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/core/reconcile.hpp"
#include "backend/core/reconcile_open.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "backend/dto/workspace_conversion.hpp"

namespace kavo::backend::commands {

constinit const Command<NoRequest, dto::ProjectListDto> kListProjects{
    "list_projects", Doors::Both, [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::ProjectListDto> {
      return dto::project_list_dto(KAVO_TRY(core.projects->list_projects->execute()).projects);
    }};

constinit const Command<NoRequest, dto::FirstRunStateDto> kFirstRunState{
    "first_run_state", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::FirstRunStateDto> {
      return dto::first_run_state_dto(KAVO_TRY(core.configuration->first_run_state->execute()));
    }};

constinit const Command<ProjectRequest, std::string> kReadProjectContext{
    "read_project_context", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<std::string> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return KAVO_TRY(core.projects->read_project_context->execute(p));
    }};

constinit const Command<dto::UpdateProjectContextRequestDto, Nothing> kUpdateProjectContext{
    "update_project_context", Doors::Both,
    [](const BackendCore& core, dto::UpdateProjectContextRequestDto r) -> dto::DtoResult<Nothing> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      KAVO_TRY(core.projects->update_project_context->execute({std::move(p), std::move(r.content)}));
      return Nothing{};
    }};

constinit const Command<DirectProjectRequest, dto::ProjectWorkStateDto> kGetProjectWorkState{
    "get_project_work_state", Doors::Both,
    [](const BackendCore& core, DirectProjectRequest r) -> dto::DtoResult<dto::ProjectWorkStateDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::work_state_dto(KAVO_TRY(core.work_state->get_project_work_state->execute(p)));
    }};

constinit const Command<ProjectRequest, dto::ProjectDto> kOpenProject{
    "open_project", Doors::WindowOnly,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<dto::ProjectDto> {
      const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(r.project_id));
      auto opened = KAVO_TRY(core.projects->open_project->execute(id));
      // A failed step is dropped and the next one runs.
      (void)core.work_state->reconcile_layouts->execute(id);
      (void)core.work_state->reconcile_live_state->execute(id);
      (void)core.background->reconcile_background_tasks->execute(id);
      core.runtime->ensure_orchestrator_watch(opened.project);
      core.runtime->migrate_claude_run_dirs(opened.project);
      return dto::project_dto(opened.project);
    }};

constinit const Command<dto::CreateProjectRequestDto, dto::ProjectDto> kCreateProject{
    "create_project", Doors::WindowOnly,
    [](const BackendCore& core, dto::CreateProjectRequestDto r) -> dto::DtoResult<dto::ProjectDto> {
      auto created = KAVO_TRY(core.projects->create_project->execute(
          {std::move(r.name), std::move(r.root), std::move(r.remote),
           std::move(r.default_profile_id)}));
      core.runtime->ensure_orchestrator_watch(created.project);
      return dto::project_dto(created.project);
    }};

constinit const Command<ProjectRequest, Nothing> kCloseProject{
    "close_project", Doors::WindowOnly,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<Nothing> {
      const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(r.project_id));
      // Only terminal sessions count as running: the question is asked per
      // cell.
      (void)core.work_state->snapshot_running_agents->execute(id);
      core.runtime->stop_orchestrator_watch(id);
      KAVO_TRY(core.projects->close_project->execute({std::nullopt, id}));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
