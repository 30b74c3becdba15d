#include "backend/commands/background.hpp"

#include "application/background.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/task_router.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "domain/validation.hpp"

namespace kavo::backend::commands {

constinit const Command<dto::SpawnBackgroundCommandRequestDto, dto::BackgroundTaskDto>
    kSpawnBackgroundCommand{
        "spawn_background_command", Doors::WindowOnly,
        [](const BackendCore& core,
           dto::SpawnBackgroundCommandRequestDto r) -> dto::DtoResult<dto::BackgroundTaskDto> {
          const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
          const domain::AgentId owner = KAVO_TRY(dto::parse_agent_id(r.owner_agent_id));
          if (domain::validation::trim_white_space(r.cwd).empty() ||
              !domain::validation::is_absolute_slash_unc_or_drive(r.cwd))
            return std::unexpected(dto::ErrorDto::invalid("invalid working directory: " + r.cwd));
          domain::SpawnSpec spec{std::move(r.command), std::move(r.args), std::move(r.cwd),
                                 std::move(r.env),     std::nullopt,      std::nullopt};
          const auto policy = r.record_only ? domain::BackgroundTaskWakePolicy::RecordOnly
                                            : domain::BackgroundTaskWakePolicy::WakeOwner;
          return dto::background_task_dto(
              KAVO_TRY(core.background->spawn_background_command->execute(
                           project, owner, r.label, std::move(spec), policy, r.deadline_ms))
                  .task);
        }};

constinit const Command<BackgroundTasksRequest, std::vector<dto::BackgroundTaskDto>>
    kListBackgroundTasks{
        "list_background_tasks", Doors::Both,
        [](const BackendCore& core,
           BackgroundTasksRequest r) -> dto::DtoResult<std::vector<dto::BackgroundTaskDto>> {
          const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
          std::optional<domain::AgentId> agent;
          if (r.agent_id) agent = KAVO_TRY(dto::parse_agent_id(*r.agent_id));
          return dto::background_task_list_dto(*core.background->background_tasks, project, agent);
        }};

constinit const Command<BackgroundTaskRequest, std::optional<dto::BackgroundTaskDto>>
    kCancelBackgroundTask{
        "cancel_background_task", Doors::Both,
        [](const BackendCore& core,
           BackgroundTaskRequest r) -> dto::DtoResult<std::optional<dto::BackgroundTaskDto>> {
          const domain::TaskId id = KAVO_TRY(dto::parse_task_id(r.task_id));
          const auto task = KAVO_TRY(core.background->cancel_background_task->execute(id));
          if (!task) return std::nullopt;
          return dto::background_task_dto(*task);
        }};

constinit const Command<BackgroundTaskRequest, dto::BackgroundTaskDto> kRetryBackgroundTask{
    "retry_background_task", Doors::Both,
    [](const BackendCore& core, BackgroundTaskRequest r) -> dto::DtoResult<dto::BackgroundTaskDto> {
      const domain::TaskId id = KAVO_TRY(dto::parse_task_id(r.task_id));
      return dto::background_task_dto(KAVO_TRY(core.background->retry_background_task->execute(id)));
    }};

}  // namespace kavo::backend::commands
