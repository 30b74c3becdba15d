// The project's agents: their listing, creation, context documents and
// deletion, their profile, the agents a user may resume, and the doors'
// and the orchestrator's launchers.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "backend/core/modules/shared.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentRuntime;
class AgentSessionFactory;
class MemoryRecall;
class PermissionStore;
class SandboxEnforcer;
class SystemPermissionStore;
}  // namespace kavo::domain
namespace kavo::application {
class ChangeAgentProfile;
class CheckEmbedderSuggestion;
class CreateAgentFromScratch;
class DeleteAgent;
class EnsureLocalModelServer;
class LaunchAgent;
class ListAgents;
class ListResumableAgents;
class PermissionProjectorRegistry;
class ReadAgentContext;
class UpdateAgentContext;
}  // namespace kavo::application

namespace kavo::backend::core {

class DoorLaunch;

struct AgentsModuleDeps {
  SharedPorts ports;
  std::shared_ptr<domain::AgentRuntime> runtime;
  std::shared_ptr<domain::MemoryRecall> memory;
  std::shared_ptr<application::CheckEmbedderSuggestion> embedder_suggestion;
  // Brings up the local model server an OpenCode profile names.
  std::shared_ptr<application::EnsureLocalModelServer> model_server;
  std::shared_ptr<domain::PermissionStore> permissions;
  std::shared_ptr<domain::SystemPermissionStore> system_permissions;
  std::shared_ptr<application::PermissionProjectorRegistry> projectors;
  // Only the structured launcher starts sessions through it.
  std::shared_ptr<domain::AgentSessionFactory> sessions;
  // Asked whether the kernel lets a launch confine its agent.
  std::shared_ptr<domain::SandboxEnforcer> enforcer;
  // The project's MCP runtime for an agent, for every launch that names none.
  std::function<std::optional<domain::McpRuntime>(const domain::Project&, domain::AgentId)>
      runtime_for;
};

struct AgentsModule {
  explicit AgentsModule(const AgentsModuleDeps& deps);

  std::shared_ptr<application::ListAgents> list_agents;
  std::shared_ptr<application::CreateAgentFromScratch> create_agent_from_scratch;
  std::shared_ptr<application::ReadAgentContext> read_agent_context;
  std::shared_ptr<application::UpdateAgentContext> update_agent_context;
  std::shared_ptr<application::DeleteAgent> delete_agent;
  std::shared_ptr<application::ListResumableAgents> list_resumable_agents;
  // The doors' launcher (agents in a terminal) and the orchestrator's
  // (headless structured sessions), over the same collaborators.
  std::shared_ptr<application::LaunchAgent> launch_agent;
  std::shared_ptr<application::LaunchAgent> structured_launch_agent;
  // The doors' launcher with the steps around it, which the window's launch
  // and a profile change's relaunch take.
  std::shared_ptr<DoorLaunch> door_launch;
  std::shared_ptr<application::ChangeAgentProfile> change_agent_profile;
};

}  // namespace kavo::backend::core
