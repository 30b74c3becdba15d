// The use cases behind the work-state, launch, live-agent and
// profile-change commands, built once over the backend core's registries
// and ports, and the rotation tasks a launch leaves running. Held by the
// `Workspace`; its end joins every rotation task.
#pragma once

#include "application/agent/lifecycle/change_profile.hpp"
#include "application/conversation/rotate.hpp"
#include "application/workstate/actions.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/backend_core.hpp"
#include "desktop/commands/terminal_io.hpp"

namespace kavo::desktop::commands {

struct AgentRuns {
  explicit AgentRuns(backend::core::BackendCore& core);

  application::GetProjectWorkState work_state;
  application::AttachLiveAgent attach;
  application::StopLiveAgent stop;
  application::ChangeAgentProfile change_profile;
  application::RotateConversationLog rotate;
  // Declared last: joined first, while the use case it runs still exists.
  TaskThreads rotations;
};

}  // namespace kavo::desktop::commands
