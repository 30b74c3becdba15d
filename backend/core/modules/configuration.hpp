// The configuration: agent profiles and providers, the first run, and the
// permissions of projects and agents (file, system and MCP tool ones).
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::domain {
class AgentRuntime;
class McpToolPermissionStore;
class PermissionStore;
class RuntimePermissionProbe;
class SystemPermissionStore;
}  // namespace kavo::domain
namespace kavo::application {
class CloneOpenCodeProfileFromSeed;
class ConfigureProfiles;
class DeleteProfile;
class DetectProfiles;
class FirstRunState;
class GetProjectPermissions;
class GetProjectSystemPermissions;
class ListClaudeProviders;
class ListCodexProviders;
class ListOpenCodeProviders;
class ListProfiles;
class ReadMcpToolPermissions;
class ResolveAgentPermissions;
class ResolveAgentSystemPermissions;
class SaveClaudeProviderProfile;
class SaveCodexProviderProfile;
class SaveOpenCodeProviderProfile;
class SaveProfile;
class UpdateAgentMcpToolPermissions;
class UpdateAgentPermissions;
class UpdateAgentSystemPermissions;
class UpdateProjectMcpToolPermissions;
class UpdateProjectPermissions;
class UpdateProjectSystemPermissions;
}  // namespace kavo::application

namespace kavo::backend::core {

class ListReferenceProfiles;

struct ConfigurationModuleDeps {
  SharedPorts ports;
  // What detects the installed agent programs.
  std::shared_ptr<domain::AgentRuntime> runtime;
  std::shared_ptr<domain::PermissionStore> permissions;
  std::shared_ptr<domain::SystemPermissionStore> system_permissions;
  std::shared_ptr<domain::RuntimePermissionProbe> runtime_permissions;
  std::shared_ptr<domain::McpToolPermissionStore> mcp_tool_permissions;
};

struct ConfigurationModule {
  // The MCP tool catalogue is built in; a bad one stops the program.
  explicit ConfigurationModule(const ConfigurationModuleDeps& deps);

  // Profiles and providers.
  std::shared_ptr<application::ListProfiles> list_profiles;
  std::shared_ptr<application::DetectProfiles> detect_profiles;
  std::shared_ptr<application::SaveProfile> save_profile;
  std::shared_ptr<application::SaveOpenCodeProviderProfile> save_opencode_provider_profile;
  std::shared_ptr<application::SaveCodexProviderProfile> save_codex_provider_profile;
  std::shared_ptr<application::SaveClaudeProviderProfile> save_claude_provider_profile;
  std::shared_ptr<application::ListOpenCodeProviders> list_opencode_providers;
  std::shared_ptr<application::ListCodexProviders> list_codex_providers;
  std::shared_ptr<application::ListClaudeProviders> list_claude_providers;
  std::shared_ptr<application::CloneOpenCodeProfileFromSeed> clone_opencode_profile_from_seed;
  std::shared_ptr<application::DeleteProfile> delete_profile;
  std::shared_ptr<application::ConfigureProfiles> configure_profiles;
  std::shared_ptr<ListReferenceProfiles> list_reference_profiles;
  std::shared_ptr<application::FirstRunState> first_run_state;

  // Permissions.
  std::shared_ptr<application::GetProjectPermissions> get_project_permissions;
  std::shared_ptr<application::UpdateProjectPermissions> update_project_permissions;
  std::shared_ptr<application::UpdateAgentPermissions> update_agent_permissions;
  std::shared_ptr<application::ResolveAgentPermissions> resolve_agent_permissions;
  std::shared_ptr<application::GetProjectSystemPermissions> get_project_system_permissions;
  std::shared_ptr<application::UpdateProjectSystemPermissions> update_project_system_permissions;
  std::shared_ptr<application::UpdateAgentSystemPermissions> update_agent_system_permissions;
  std::shared_ptr<application::ResolveAgentSystemPermissions> resolve_agent_system_permissions;
  std::shared_ptr<domain::McpToolPermissionStore> mcp_tool_permissions;
  std::shared_ptr<application::ReadMcpToolPermissions> read_mcp_tool_permissions;
  std::shared_ptr<application::UpdateProjectMcpToolPermissions> update_project_mcp_tool_permissions;
  std::shared_ptr<application::UpdateAgentMcpToolPermissions> update_agent_mcp_tool_permissions;
};

}  // namespace kavo::backend::core
