// A background task cancelled or retried through the remote door is first
// checked to belong to the project the client names, when it names one.

#include "backend/commands/background.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/task_router.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/defined.hpp"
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
  const auto text = direct_text(args, "projectId");
  if (!text) return {};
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

Outcome invoke_cancel_background_task(const CommandArgs& args, const ServerCore& server) {
  const domain::TaskId id = KAVO_TRY(task_id_arg(args, "cancel_background_task"));
  KAVO_TRY(verify_background_task_project(args, server, id));
  return defined<backend::commands::kCancelBackgroundTask>(args, server);
}

Outcome invoke_retry_background_task(const CommandArgs& args, const ServerCore& server) {
  const domain::TaskId id = KAVO_TRY(task_id_arg(args, "retry_background_task"));
  KAVO_TRY(verify_background_task_project(args, server, id));
  return defined<backend::commands::kRetryBackgroundTask>(args, server);
}

}  // namespace kavo::web_server
