// The orchestrator and what runs around it: agents waking on their
// completions, session limits and their resumes, the live agents' stop
// cascade and attach, and the MCP wiring (tool policies, the late-bound
// ticket and template tools, the chat sessions' tool invoker).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "backend/core/modules/shared.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class MemoryStore;
class PermissionStore;
class Scheduler;
struct McpRuntime;
struct Project;
}  // namespace kavo::domain
namespace kavo::application {
class AgentWakeService;
class AttachLiveAgent;
class CloseTerminal;
class CreateAgentFromScratch;
class CreateSkill;
class LaunchAgent;
class ListAgents;
class OrchestratorService;
class SessionLimitService;
class SpawnBackgroundCommand;
class StopLiveAgent;
class UpdateAgentContext;
}  // namespace kavo::application
namespace kavo::infrastructure {
class ToolPolicyRegistry;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

class AppAgentResumer;
class AppBackgroundTaskStore;
class AppWakeSessionProvider;
class LateBoundOpenAiToolInvoker;
class LateBoundTemplateToolProvider;
class LateBoundTicketToolProvider;
class ResumeMap;

struct OrchestratorModuleDeps {
  SharedPorts ports;
  std::shared_ptr<application::CreateAgentFromScratch> create_agent;
  std::shared_ptr<application::ListAgents> list_agents;
  std::shared_ptr<application::UpdateAgentContext> update_agent_context;
  // The doors' launcher resumes after a session limit; the structured one
  // serves the orchestrator and the wakes.
  std::shared_ptr<application::LaunchAgent> launch_agent;
  std::shared_ptr<application::LaunchAgent> structured_launch_agent;
  std::shared_ptr<application::CloseTerminal> close_terminal;
  std::shared_ptr<application::CreateSkill> create_skill;
  std::shared_ptr<domain::MemoryStore> memory_store;
  std::shared_ptr<AppBackgroundTaskStore> background_tasks;
  std::shared_ptr<application::SpawnBackgroundCommand> spawn_background_command;
  // The session-limit timers, on the core's I/O thread.
  std::shared_ptr<domain::Scheduler> scheduler;
  std::function<std::optional<domain::McpRuntime>(const domain::Project&, domain::AgentId)>
      runtime_for;
  std::chrono::milliseconds ask_rendezvous_ceiling;
  std::shared_ptr<infrastructure::ToolPolicyRegistry> tool_policies;
  std::shared_ptr<LateBoundTicketToolProvider> ticket_tools;
  std::shared_ptr<LateBoundTemplateToolProvider> template_tools;
  std::shared_ptr<LateBoundOpenAiToolInvoker> tool_invoker;
  // What each agent may read, which the context tools keep to.
  std::shared_ptr<domain::PermissionStore> permissions;
};

struct OrchestratorModule {
  explicit OrchestratorModule(const OrchestratorModuleDeps& deps);

  std::shared_ptr<AppWakeSessionProvider> wake_sessions;
  std::shared_ptr<application::AgentWakeService> wake_service;
  std::shared_ptr<ResumeMap> resume_map;
  // The session limits' resumer; the core's shutdown ends its turns.
  std::shared_ptr<AppAgentResumer> resumer;
  std::shared_ptr<application::SessionLimitService> session_limits;
  std::shared_ptr<application::OrchestratorService> orchestrator;
  // Stops the agents the agent waits on, transitively, then the agent.
  std::shared_ptr<application::StopLiveAgent> stop_live_agent;
  std::shared_ptr<application::AttachLiveAgent> attach_live_agent;
  std::shared_ptr<infrastructure::ToolPolicyRegistry> tool_policies;
  std::shared_ptr<LateBoundTicketToolProvider> ticket_tools;
  std::shared_ptr<LateBoundTemplateToolProvider> template_tools;
  std::shared_ptr<LateBoundOpenAiToolInvoker> tool_invoker;
};

}  // namespace kavo::backend::core
