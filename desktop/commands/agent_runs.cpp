#include "desktop/commands/agent_runs.hpp"

#include "application/agent/lifecycle/projection.hpp"
#include "application/orchestrator/service.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/providers.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"

namespace kavo::desktop::commands {

namespace {

application::LiveSessions live_sessions(const backend::core::BackendCore& core) {
  return application::LiveSessions(core.terminal_sessions, core.structured_sessions);
}

// The projectors the core's launchers use, so that a profile change
// removes the files the old one wrote.
std::shared_ptr<application::PermissionProjectorRegistry> projectors() {
  return std::make_shared<application::PermissionProjectorRegistry>(
      application::PermissionProjectorRegistry::create()
          .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
          .with(std::make_shared<infrastructure::CodexPermissionProjector>()));
}

}  // namespace

AgentRuns::AgentRuns(backend::core::BackendCore& core)
    : work_state(application::GetProjectWorkState(core.agent_contexts, live_sessions(core),
                                                  core.inbox, core.mailbox)
                     .with_conversation_sources(
                         std::make_shared<backend::core::AppHandoffProvider>(),
                         std::make_shared<backend::core::AppConversationLogProvider>())
                     .with_background_tasks(core.background_tasks)),
      attach(live_sessions(core)),
      stop(application::StopLiveAgent(live_sessions(core), core.close_terminal)
               .with_cascade(core.inbox, core.orchestrator)),
      change_profile(application::ChangeAgentProfile(
                         core.agent_contexts, core.profile_store, core.project_store, core.fs,
                         core.terminal_sessions, core.pty, core.launch_agent, core.event_bus)
                         .with_structured(core.structured_sessions)
                         .with_permission_projectors(projectors())
                         .with_agent_processes(core.agent_processes)),
      rotate(std::make_shared<backend::core::AppConversationArchiveProvider>(),
             std::make_shared<backend::core::AppHandoffProvider>()) {}

}  // namespace kavo::desktop::commands
