#include "backend/core/modules/orchestrator.hpp"

#include "application/agent/session_limit.hpp"
#include "application/memory/usecases.hpp"
#include "application/orchestrator/bookkeeping.hpp"
#include "application/orchestrator/context_guard.hpp"
#include "application/orchestrator/service.hpp"
#include "application/orchestrator/turn_lock.hpp"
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
  // The resume takes the turn lock of the orchestrator built below.
  auto asks = std::make_shared<std::weak_ptr<app::OrchestratorService>>();
  const auto turn_lock = [asks](domain::AgentId agent) -> std::shared_ptr<app::TurnLock> {
    auto service = asks->lock();
    return service ? service->ask_lock_for(agent) : nullptr;
  };
  resumer = std::make_shared<AppAgentResumer>(AgentResumerPorts{d.launch_agent, p.inbox, p.mailbox,
                                                                p.structured_sessions, resume_map,
                                                                d.runtime_for, turn_lock});
  session_limits = std::make_shared<app::SessionLimitService>(
      app::SessionLimitServicePorts{p.clock, d.scheduler, p.event_bus, resumer});

  auto file_guard = std::make_shared<infrastructure::RwFileGuard>();
  app::ContextGuardUseCases guard{
      std::make_shared<app::ReadContext>(app::ReadContextPorts{file_guard, p.agent_contexts, p.fs,
                                                               p.profile_store, d.permissions}),
      std::make_shared<app::ProposeContext>(
          app::ProposeContextPorts{file_guard, p.agent_contexts, p.fs, p.clock, p.profile_store}),
      std::make_shared<app::ReadMemory>(app::ReadMemoryPorts{file_guard, d.memory_store}),
      std::make_shared<app::WriteMemory>(app::WriteMemoryPorts{file_guard, d.memory_store})};
  orchestrator = std::make_shared<app::OrchestratorService>(app::OrchestratorServicePorts{
      .create_agent_from_scratch = d.create_agent,
      .launch_agent = d.structured_launch_agent,
      .list_agents = d.list_agents,
      .close_terminal = d.close_terminal,
      .update_agent_context = d.update_agent_context,
      .create_skill = d.create_skill,
      .profiles = p.profile_store,
      .terminal_sessions = p.terminal_sessions,
      .input_mediator = p.inbox,
      .mailbox = p.mailbox,
      .conversations =
          std::make_shared<infrastructure::conversation::InMemoryConversationRegistry>(),
      .events = p.event_bus,
      .mcp_runtime_provider = std::make_shared<AppMcpRuntimeProvider>(d.runtime_for),
      .context_guard = std::move(guard),
      .record_turn = std::make_shared<AppRecordTurnProvider>(),
      .clock = p.clock,
      .structured = p.structured_sessions,
      .memory_harvest = std::make_shared<app::HarvestMemoryFromTurn>(
          app::HarvestMemoryFromTurnPorts{d.memory_store, p.event_bus}),
      .read_skill = std::make_shared<app::ReadSkill>(app::ReadSkillPorts{p.skill_store}),
      .live_state = std::make_shared<AppLiveStateProvider>(p.clock),
      .live_state_read = std::make_shared<AppLiveStateReadProvider>(p.clock),
      .ask_liveness_probe = AskLivenessProbe(p.home, p.fs),
      .background_tasks = d.background_tasks,
      .session_limits = session_limits,
      .spawn_background_command = d.spawn_background_command,
  });
  orchestrator->ask_rendezvous_ceiling = d.ask_rendezvous_ceiling;
  // An ask, a wake and a resume of one agent share its turn lock: one turn
  // at a time.
  *asks = orchestrator;
  wake_service = std::make_shared<app::AgentWakeService>(app::AgentWakeServicePorts{
      p.inbox, p.inbox, p.mailbox, d.background_tasks, wake_sessions, p.event_bus, turn_lock});

  const app::LiveSessions live(p.terminal_sessions, p.structured_sessions);
  stop_live_agent = std::make_shared<app::StopLiveAgent>(
      app::StopLiveAgent({live, d.close_terminal}).with_cascade(p.inbox, orchestrator));
  attach_live_agent = std::make_shared<app::AttachLiveAgent>(live);
}

}  // namespace kavo::backend::core
