#include "backend/core/modules/orchestrator.hpp"

#include "application/agent/session_limit.hpp"
#include "application/memory/usecases.hpp"
#include "application/orchestrator/bookkeeping.hpp"
#include "application/orchestrator/context_guard.hpp"
#include "application/orchestrator/service.hpp"
#include "application/orchestrator/wake.hpp"
#include "application/skill/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/workstate/actions.hpp"
#include "backend/core/config.hpp"
#include "backend/core/late_bound.hpp"
#include "backend/core/providers.hpp"
#include "backend/core/resume.hpp"
#include "backend/core/task_router.hpp"
#include "infrastructure/conversation/registry.hpp"
#include "infrastructure/fileguard/rw_file_guard.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"

namespace kavo::backend::core {

OrchestratorModule::OrchestratorModule(const OrchestratorModuleDeps& d)
    : resume_map(std::make_shared<ResumeMap>()),
      tool_policies(d.tool_policies),
      ticket_tools(d.ticket_tools),
      template_tools(d.template_tools),
      tool_invoker(d.tool_invoker) {
  namespace app = application;
  const SharedPorts& p = d.ports;
  wake_sessions =
      std::make_shared<AppWakeSessionProvider>(d.structured_launch_agent, p.structured_sessions);
  wake_service = std::make_shared<app::AgentWakeService>(app::AgentWakeServicePorts{
      p.inbox, p.inbox, p.mailbox, d.background_tasks, wake_sessions, p.event_bus});
  auto resumer =
      std::make_shared<AppAgentResumer>(d.launch_agent, p.inbox, resume_map, d.runtime_for);
  session_limits = std::make_shared<app::SessionLimitService>(
      app::SessionLimitServicePorts{p.clock, d.scheduler, p.event_bus, resumer});

  auto file_guard = std::make_shared<infrastructure::RwFileGuard>();
  app::ContextGuardUseCases guard{
      std::make_shared<app::ReadContext>(app::ReadContextPorts{file_guard, p.agent_contexts, p.fs}),
      std::make_shared<app::ProposeContext>(
          app::ProposeContextPorts{file_guard, p.agent_contexts, p.fs, p.clock}),
      std::make_shared<app::ReadMemory>(app::ReadMemoryPorts{file_guard, d.memory_store}),
      std::make_shared<app::WriteMemory>(app::WriteMemoryPorts{file_guard, d.memory_store})};
  auto service =
      app::OrchestratorService(d.create_agent, d.structured_launch_agent, d.list_agents,
                               d.close_terminal, d.update_agent_context, d.create_skill,
                               p.profile_store, p.terminal_sessions)
          .with_input_mediator(p.inbox, p.mailbox)
          .with_conversations(
              std::make_shared<infrastructure::conversation::InMemoryConversationRegistry>())
          .with_events(p.event_bus)
          .with_mcp_runtime_provider(std::make_shared<AppMcpRuntimeProvider>(d.runtime_for))
          .with_record_turn(std::make_shared<AppRecordTurnProvider>(), p.clock)
          .with_context_guard(std::move(guard))
          .with_memory_harvest(std::make_shared<app::HarvestMemoryFromTurn>(
              app::HarvestMemoryFromTurnPorts{d.memory_store, p.event_bus}))
          .with_read_skill(std::make_shared<app::ReadSkill>(app::ReadSkillPorts{p.skill_store}))
          .with_live_state(std::make_shared<AppLiveStateProvider>(p.clock))
          .with_live_state_read(std::make_shared<AppLiveStateReadProvider>(p.clock))
          .with_ask_liveness_probe(AskLivenessProbe(p.home, p.fs));
  service.ask_rendezvous_ceiling = d.ask_rendezvous_ceiling;
  orchestrator = std::make_shared<app::OrchestratorService>(
      std::move(service)
          .with_structured(p.structured_sessions)
          .with_background_tasks(d.background_tasks, p.clock)
          .with_session_limits(session_limits)
          .with_spawn_background_command(d.spawn_background_command));

  const app::LiveSessions live(p.terminal_sessions, p.structured_sessions);
  stop_live_agent = std::make_shared<app::StopLiveAgent>(
      app::StopLiveAgent({live, d.close_terminal}).with_cascade(p.inbox, orchestrator));
  attach_live_agent = std::make_shared<app::AttachLiveAgent>(live);
}

}  // namespace kavo::backend::core
