// The opening of a project, which the remote door only reads, and the
// health probe, which it answers without a backend core.
#include "application/health.hpp"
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
  const auto id = direct_text(args, "projectId");
  if (!id)
    return std::unexpected(dto::ErrorDto::invalid(std::string(command) + " requires args.projectId"));
  return std::string_view(*id);
}

}  // namespace

Outcome invoke_open_project(const CommandArgs& args, const ServerCore& server) {
  const std::string_view id = KAVO_TRY(direct_project_id(args, "open_project"));
  return answer(dto::project_dto(KAVO_TRY(resolve_project_readonly(core_of(server), id))));
}

Outcome invoke_health(const CommandArgs& args, const ServerCore& server) {
  auto request = KAVO_TRY(optional_request<dto::HealthRequestDto>(args));
  std::optional<std::string> note;
  if (request) note = std::move(request->note);
  return answer(dto::health_response_dto(KAVO_TRY(server.health->execute(std::move(note)))));
}

}  // namespace kavo::web_server
