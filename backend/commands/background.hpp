// Background commands an agent runs beside its session: started from the
// window, listed, cancelled and run again. A task's project is looked up
// by the task store; the project id is only parsed, never opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/commands/command.hpp"
#include "backend/dto/work_state.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

struct BackgroundTasksRequest {
  std::string project_id;
  // Only this agent's tasks when given.
  std::optional<std::string> agent_id;
  static constexpr auto named_args() {
    return std::tuple{direct("projectId", &BackgroundTasksRequest::project_id),
                      direct("agentId", &BackgroundTasksRequest::agent_id)};
  }
};

struct BackgroundTaskRequest {
  std::string task_id;
  static constexpr auto named_args() { return std::tuple{direct("taskId", &BackgroundTaskRequest::task_id)}; }
};

// The working folder must be absolute.
extern const Command<dto::SpawnBackgroundCommandRequestDto, dto::BackgroundTaskDto>
    kSpawnBackgroundCommand;
extern const Command<BackgroundTasksRequest, std::vector<dto::BackgroundTaskDto>>
    kListBackgroundTasks;
// Nothing when the task had already ended.
extern const Command<BackgroundTaskRequest, std::optional<dto::BackgroundTaskDto>>
    kCancelBackgroundTask;
extern const Command<BackgroundTaskRequest, dto::BackgroundTaskDto> kRetryBackgroundTask;

template <class F>
void for_each_background_command(F&& f) {
  f(kSpawnBackgroundCommand);
  f(kListBackgroundTasks);
  f(kCancelBackgroundTask);
  f(kRetryBackgroundTask);
}

}  // namespace kavo::backend::commands
