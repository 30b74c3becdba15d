#include "backend/commands/projects.hpp"

#include "application/agent/usecases.hpp"
#include "application/project/context.hpp"
#include "application/project/open.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/core/modules/work_state.hpp"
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

}  // namespace kavo::backend::commands
