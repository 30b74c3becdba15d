#include "application/workstate/exit_guard.hpp"

#include "domain/project.hpp"

namespace kavo::application {

AppResult<AppExitWorkGuardState> GetAppExitWorkGuardState::execute(
    const std::vector<domain::Project>& projects) {
  using domain::BackgroundTaskState;
  AppExitWorkGuardState out;
  auto unknown = [&](const domain::Project& project, std::string error) {
    ++out.unknown_work_count;
    out.details.push_back(UnknownWorkDetail{project.id, project.name, std::move(error)});
  };
  for (const auto& project : projects) {
    auto read = ports_.work_state->execute(project);
    if (!read) {
      unknown(project, read.error().message());
      continue;
    }
    const ProjectWorkState& state = *read;
    for (const auto& agent : state.agents) {
      if (const auto* busy = std::get_if<domain::AgentBusy>(&agent.busy)) {
        ++out.busy_agent_count;
        out.details.push_back(
            BusyAgentDetail{project.id, project.name, agent.agent_id, agent.name, busy->ticket});
      }
      for (const auto& task : agent.background_tasks) {
        if (task.state != BackgroundTaskState::Queued &&
            task.state != BackgroundTaskState::Running &&
            task.state != BackgroundTaskState::Waiting)
          continue;
        ++out.active_background_task_count;
        out.details.push_back(ActiveBackgroundTaskDetail{project.id, project.name, agent.agent_id,
                                                         agent.name, task.task_id, task.state,
                                                         task.kind});
      }
    }
    if (state.background_tasks_error) unknown(project, *state.background_tasks_error);
  }
  out.has_work_in_progress = out.busy_agent_count > 0 || out.active_background_task_count > 0 ||
                             out.unknown_work_count > 0;
  return out;
}

}  // namespace kavo::application
