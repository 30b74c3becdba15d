// Projects, their context document, the work state, the first run and
// the health probe.
#include "application/agent/usecases.hpp"
#include "application/health.hpp"
#include "application/project/context.hpp"
#include "application/project/open.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

// A top-level `projectId` alone: `args.request` is not looked into.
ArgResult<std::string_view> direct_project_id(const CommandArgs& args, std::string_view command) {
  const std::string* id = direct_text(args, "projectId");
  if (id == nullptr)
    return std::unexpected(dto::ErrorDto::invalid(std::string(command) + " requires args.projectId"));
  return std::string_view(*id);
}

}  // namespace

Outcome invoke_list_projects(const CommandArgs&, const ServerCore& server) {
  const auto listed = KAVO_TRY(core_of(server).projects->list_projects->execute());
  return answer(dto::project_list_dto(listed.projects));
}

Outcome invoke_open_project(const CommandArgs& args, const ServerCore& server) {
  const std::string_view id = KAVO_TRY(direct_project_id(args, "open_project"));
  return answer(dto::project_dto(KAVO_TRY(resolve_project_readonly(core_of(server), id))));
}

Outcome invoke_read_project_context(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const domain::Project p = KAVO_TRY(named_project(core, args, "read_project_context"));
  return answer(KAVO_TRY(core.projects->read_project_context->execute(p)));
}

Outcome invoke_update_project_context(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto r = KAVO_TRY(required_request<dto::UpdateProjectContextRequestDto>("update_project_context",
                                                                          args));
  domain::Project p = KAVO_TRY(resolve_project_readonly(core, r.project_id));
  KAVO_TRY(core.projects->update_project_context->execute({std::move(p), std::move(r.content)}));
  return answer_null();
}

Outcome invoke_get_project_work_state(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const std::string_view id = KAVO_TRY(direct_project_id(args, "get_project_work_state"));
  const domain::Project p = KAVO_TRY(resolve_project_readonly(core, id));
  return answer(dto::work_state_dto(KAVO_TRY(core.work_state->get_project_work_state->execute(p))));
}

Outcome invoke_first_run_state(const CommandArgs&, const ServerCore& server) {
  return answer(dto::first_run_state_dto(
      KAVO_TRY(core_of(server).configuration->first_run_state->execute())));
}

Outcome invoke_health(const CommandArgs& args, const ServerCore& server) {
  auto request = KAVO_TRY(optional_request<dto::HealthRequestDto>(args));
  std::optional<std::string> note;
  if (request) note = std::move(request->note);
  return answer(dto::health_response_dto(KAVO_TRY(server.health->execute(std::move(note)))));
}

}  // namespace kavo::web_server
