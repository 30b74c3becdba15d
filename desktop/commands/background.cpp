// Background commands started, listed, cancelled and run again from the
// page. The project id is only parsed: a task's project is looked up by
// the task store, not here.
#include "application/background.hpp"

#include "backend/core/modules/background.hpp"
#include "backend/core/task_router.hpp"
#include "backend/dto/work_state.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "domain/validation.hpp"

namespace kavo::desktop::commands {

namespace {

// The core's use cases and its task store.
struct BackgroundCommands {
  explicit BackgroundCommands(const backend::core::BackgroundModule& module)
      : store(module.background_tasks),
        spawn(module.spawn_background_command),
        cancel(module.cancel_background_task),
        retry(module.retry_background_task) {}

  std::shared_ptr<domain::BackgroundTaskStore> store;
  std::shared_ptr<application::SpawnBackgroundCommand> spawn;
  std::shared_ptr<application::CancelBackgroundTask> cancel;
  std::shared_ptr<application::RetryBackgroundTask> retry;
};

BodyResult spawn_background_command(BackgroundCommands& bg, Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::SpawnBackgroundCommandRequestDto>(call, 0));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(request.project_id));
  const domain::AgentId owner = KAVO_TRY(dto::parse_agent_id(request.owner_agent_id));
  if (domain::validation::trim_white_space(request.cwd).empty() ||
      !domain::validation::is_absolute_slash_unc_or_drive(request.cwd))
    return std::unexpected(dto::ErrorDto::invalid("invalid working directory: " + request.cwd));

  domain::SpawnSpec spec{request.command, request.args, request.cwd,
                         request.env,     std::nullopt, std::nullopt};
  const auto policy = request.record_only ? domain::BackgroundTaskWakePolicy::RecordOnly
                                          : domain::BackgroundTaskWakePolicy::WakeOwner;
  auto out = bg.spawn->execute(project, owner, request.label, std::move(spec), policy,
                               request.deadline_ms);
  if (!out) return fail(out.error());
  return answer(dto::background_task_dto(out->task));
}

BodyResult list_background_tasks(BackgroundCommands& bg, Call& call) {
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(text_arg(call, 0)));
  std::optional<domain::AgentId> agent;
  if (const auto text = optional_text_arg(call, 1)) agent = KAVO_TRY(dto::parse_agent_id(*text));

  return answer(KAVO_TRY(dto::background_task_list_dto(*bg.store, project, agent)));
}

BodyResult cancel_background_task(BackgroundCommands& bg, Call& call) {
  const domain::TaskId id = KAVO_TRY(dto::parse_task_id(text_arg(call, 0)));
  auto task = bg.cancel->execute(id);
  if (!task) return fail(task.error());
  if (!*task) return answer_null();
  return answer(dto::background_task_dto(**task));
}

BodyResult retry_background_task(BackgroundCommands& bg, Call& call) {
  const domain::TaskId id = KAVO_TRY(dto::parse_task_id(text_arg(call, 0)));
  auto task = bg.retry->execute(id);
  if (!task) return fail(task.error());
  return answer(dto::background_task_dto(*task));
}

}  // namespace

void register_background_bodies(ipc::Router& router, const Workspace& ws) {
  auto bg = std::make_shared<BackgroundCommands>(*ws.background);
  router.set_body("spawn_background_command",
                  [bg](Call& call) { return spawn_background_command(*bg, call); });
  router.set_body("list_background_tasks",
                  [bg](Call& call) { return list_background_tasks(*bg, call); });
  router.set_body("cancel_background_task",
                  [bg](Call& call) { return cancel_background_task(*bg, call); });
  router.set_body("retry_background_task",
                  [bg](Call& call) { return retry_background_task(*bg, call); });
}

}  // namespace kavo::desktop::commands
