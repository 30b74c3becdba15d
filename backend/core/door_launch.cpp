#include "backend/core/door_launch.hpp"

#include <utility>

#include "backend/core/modules/runtime.hpp"

namespace kavo::backend::core {

void DoorLaunch::bind(std::shared_ptr<ProjectRuntime> runtime) {
  std::lock_guard lock(mutex_);
  runtime_ = std::move(runtime);
}

application::AppResult<application::LaunchAgentOutput> DoorLaunch::execute(
    application::LaunchAgentInput in) const {
  std::shared_ptr<ProjectRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_.lock();
  }
  if (!runtime) return launch_->execute(std::move(in));
  if (!in.mcp_runtime) in.mcp_runtime = runtime->runtime_for(in.project, in.agent_id);
  runtime->migrate_claude_run_dirs(in.project);
  const domain::Project project = in.project;
  const domain::AgentId agent = in.agent_id;
  const std::uint16_t rows = in.rows;
  const std::uint16_t cols = in.cols;
  auto out = KAVO_TRY(launch_->execute(std::move(in)));
  runtime->remember_launch(project, agent, rows, cols);
  if (out.profile)
    runtime->arm_turn_watch(project.id, project.root.text(), agent, *out.profile,
                            out.assigned_conversation_id);
  return out;
}

}  // namespace kavo::backend::core
