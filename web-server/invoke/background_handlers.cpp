// Background tasks: listed by their own project ids (the registry is not
// consulted), cancelled and retried after an optional check that the task
// belongs to the project the client names.

#include "application/background.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/task_router.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

const backend::core::BackgroundModule& background_of(const ServerCore& server) {
  return *core_of(server).background;
}

// Without a top-level `projectId` text there is nothing to check.
Result<void, dto::ErrorDto> verify_background_task_project(const CommandArgs& args,
                                                           const ServerCore& server,
                                                           domain::TaskId task) {
  const std::string* text = direct_text(args, "projectId");
  if (text == nullptr) return {};
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(*text));
  auto found = background_of(server).background_tasks->get(task);
  if (!found) return std::unexpected(dto::background_error(found.error()));
  if (!*found)
    return std::unexpected(dto::ErrorDto{"NOT_FOUND", "background task not found: " + task.to_string()});
  if ((*found)->project_id != project)
    return std::unexpected(
        dto::ErrorDto{"FORBIDDEN", "background task does not belong to requested project"});
  return {};
}

}  // namespace

Outcome invoke_list_background_tasks(const CommandArgs& args, const ServerCore& server) {
  const std::string* project_text = direct_text(args, "projectId");
  if (project_text == nullptr)
    return std::unexpected(dto::ErrorDto::invalid("list_background_tasks requires args.projectId"));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(*project_text));
  std::optional<domain::AgentId> agent;
  if (const std::string* text = direct_text(args, "agentId"))
    agent = KAVO_TRY(dto::parse_agent_id(*text));

  const auto& store = background_of(server).background_tasks;
  return answer(KAVO_TRY(dto::background_task_list_dto(*store, project, agent)));
}

Outcome invoke_cancel_background_task(const CommandArgs& args, const ServerCore& server) {
  const domain::TaskId id = KAVO_TRY(task_id_arg(args, "cancel_background_task"));
  KAVO_TRY(verify_background_task_project(args, server, id));
  const auto task = KAVO_TRY(background_of(server).cancel_background_task->execute(id));
  if (!task) return answer_null();
  return answer(dto::background_task_dto(*task));
}

Outcome invoke_retry_background_task(const CommandArgs& args, const ServerCore& server) {
  const domain::TaskId id = KAVO_TRY(task_id_arg(args, "retry_background_task"));
  KAVO_TRY(verify_background_task_project(args, server, id));
  return answer(
      dto::background_task_dto(KAVO_TRY(background_of(server).retry_background_task->execute(id))));
}

}  // namespace kavo::web_server
