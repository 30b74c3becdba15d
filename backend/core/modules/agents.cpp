#include "backend/core/modules/agents.hpp"

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/change_profile.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/resume.hpp"
#include "backend/core/door_launch.hpp"
#include "backend/core/providers.hpp"
#include "infrastructure/input/mediated_inbox.hpp"

namespace kavo::backend::core {

AgentsModule::AgentsModule(const AgentsModuleDeps& d) {
  namespace app = application;
  const SharedPorts& p = d.ports;
  list_agents = std::make_shared<app::ListAgents>(app::ListAgentsPorts{p.agent_contexts});
  create_agent_from_scratch = std::make_shared<app::CreateAgentFromScratch>(
      app::CreateAgentFromScratchPorts{p.agent_contexts, p.fs, p.ids, p.event_bus});
  read_agent_context =
      std::make_shared<app::ReadAgentContext>(app::ReadAgentContextPorts{p.agent_contexts});
  update_agent_context =
      std::make_shared<app::UpdateAgentContext>(app::UpdateAgentContextPorts{p.agent_contexts});
  delete_agent =
      std::make_shared<app::DeleteAgent>(app::DeleteAgentPorts{p.agent_contexts, p.event_bus});
  list_resumable_agents = std::make_shared<app::ListResumableAgents>(
      app::ListResumableAgentsPorts{p.fs, p.agent_contexts, p.profile_store});

  const app::LaunchAgentPorts ports{
      p.agent_contexts,      p.profile_store,     d.runtime,   p.fs,  p.pty,
      p.skill_store,         p.terminal_sessions, p.event_bus, p.ids, d.memory,
      d.embedder_suggestion, p.agent_processes,   p.inbox};
  auto launcher = [&](bool structured) {
    auto launch =
        app::LaunchAgent(ports, structured)
            .with_permission_store(d.permissions)
            .with_system_permission_store(d.system_permissions)
            .with_handoff_provider(std::make_shared<AppHandoffProvider>())
            .with_provider_session_provider(std::make_shared<AppProviderSessionProvider>())
            .with_permission_projectors(d.projectors)
            .with_live_state_lean(std::make_shared<AppLiveStateLeanProvider>(p.clock))
            .with_secret_store(p.secret_store)
            .with_local_model_server(d.model_server)
            .with_sandbox_enforcer(d.enforcer)
            .with_mcp_runtimes(d.runtime_for);
    // Both see the agents' structured sessions, so that an agent runs once
    // whichever door starts it; only the structured launch starts them.
    launch =
        std::move(launch).with_structured(structured ? d.sessions : nullptr, p.structured_sessions);
    return std::make_shared<app::LaunchAgent>(std::move(launch));
  };
  launch_agent = launcher(false);
  structured_launch_agent = launcher(true);
  door_launch = std::make_shared<DoorLaunch>(launch_agent);
  change_agent_profile = std::make_shared<app::ChangeAgentProfile>(
      app::ChangeAgentProfile({p.agent_contexts, p.profile_store, p.project_store, p.fs,
                               p.terminal_sessions, p.pty, launch_agent, p.event_bus})
          .with_structured(p.structured_sessions)
          .with_permission_projectors(d.projectors)
          .with_agent_processes(p.agent_processes)
          .with_start([door = door_launch](app::LaunchAgentInput in) {
            return door->execute(std::move(in));
          }));
}

}  // namespace kavo::backend::core
