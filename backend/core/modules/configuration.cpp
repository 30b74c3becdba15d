#include "backend/core/modules/configuration.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/agent/catalogue.hpp"
#include "application/agent/provider_catalogue.hpp"
#include "application/agent/provider_save.hpp"
#include "application/agent/usecases.hpp"
#include "application/mcp_tool_permissions.hpp"
#include "application/permission.hpp"
#include "application/system_permissions.hpp"
#include "backend/core/config.hpp"
#include "backend/core/modules/reference_profiles.hpp"
#include "base/invariant.hpp"

namespace kavo::backend::core {

namespace {

application::McpToolPermissionCatalogue built_in_catalogue() {
  const auto names = [](std::span<const std::string_view> tools) {
    return std::vector<std::string>(tools.begin(), tools.end());
  };
  auto catalogue = application::McpToolPermissionCatalogue::create(names(read_only_mcp_tools()),
                                                                   names(write_mcp_tools()));
  if (!catalogue)
    invariant_failed("MCP tool catalogue classification is valid: " +
                     application::debug_string(catalogue.error()));
  return std::move(*catalogue);
}

}  // namespace

application::ListProfilesOutput ListReferenceProfiles::execute() const {
  return {application::selectable_reference_profiles()};
}

ConfigurationModule::ConfigurationModule(const ConfigurationModuleDeps& d) {
  namespace app = application;
  const auto& profiles = d.ports.profile_store;
  list_profiles = std::make_shared<app::ListProfiles>(app::ListProfilesPorts{profiles});
  detect_profiles = std::make_shared<app::DetectProfiles>(app::DetectProfilesPorts{d.runtime});
  save_profile = std::make_shared<app::SaveProfile>(app::SaveProfilePorts{profiles});
  save_opencode_provider_profile = std::make_shared<app::SaveOpenCodeProviderProfile>(
      app::ProviderProfileSavePorts{profiles, d.ports.secret_store, d.ports.ids});
  save_codex_provider_profile = std::make_shared<app::SaveCodexProviderProfile>(
      app::ProviderProfileSavePorts{profiles, d.ports.secret_store, d.ports.ids});
  save_claude_provider_profile = std::make_shared<app::SaveClaudeProviderProfile>(
      app::ProviderProfileSavePorts{profiles, d.ports.secret_store, d.ports.ids});
  list_opencode_providers = std::make_shared<app::ListOpenCodeProviders>();
  list_codex_providers = std::make_shared<app::ListCodexProviders>();
  list_claude_providers = std::make_shared<app::ListClaudeProviders>();
  clone_opencode_profile_from_seed = std::make_shared<app::CloneOpenCodeProfileFromSeed>(
      app::CloneOpenCodeProfileFromSeedPorts{profiles, d.ports.ids});
  delete_profile =
      std::make_shared<app::DeleteProfile>(app::DeleteProfilePorts{profiles, d.ports.secret_store});
  configure_profiles =
      std::make_shared<app::ConfigureProfiles>(app::ConfigureProfilesPorts{profiles});
  list_reference_profiles = std::make_shared<ListReferenceProfiles>();
  first_run_state = std::make_shared<app::FirstRunState>(app::FirstRunStatePorts{profiles});

  get_project_permissions =
      std::make_shared<app::GetProjectPermissions>(app::GetProjectPermissionsPorts{d.permissions});
  update_project_permissions = std::make_shared<app::UpdateProjectPermissions>(
      app::UpdateProjectPermissionsPorts{d.permissions});
  update_agent_permissions = std::make_shared<app::UpdateAgentPermissions>(
      app::UpdateAgentPermissionsPorts{d.permissions});
  resolve_agent_permissions = std::make_shared<app::ResolveAgentPermissions>(
      app::ResolveAgentPermissionsPorts{d.permissions});
  get_project_system_permissions = std::make_shared<app::GetProjectSystemPermissions>(
      app::GetProjectSystemPermissionsPorts{d.system_permissions});
  update_project_system_permissions = std::make_shared<app::UpdateProjectSystemPermissions>(
      app::UpdateProjectSystemPermissionsPorts{d.system_permissions});
  update_agent_system_permissions = std::make_shared<app::UpdateAgentSystemPermissions>(
      app::UpdateAgentSystemPermissionsPorts{d.system_permissions});
  resolve_agent_system_permissions = std::make_shared<app::ResolveAgentSystemPermissions>(
      app::ResolveAgentSystemPermissionsPorts{d.system_permissions, d.runtime_permissions});

  const auto catalogue = built_in_catalogue();
  mcp_tool_permissions = d.mcp_tool_permissions;
  read_mcp_tool_permissions = std::make_shared<app::ReadMcpToolPermissions>(
      app::ReadMcpToolPermissionsPorts{catalogue, d.mcp_tool_permissions});
  update_project_mcp_tool_permissions = std::make_shared<app::UpdateProjectMcpToolPermissions>(
      app::UpdateProjectMcpToolPermissionsPorts{catalogue, d.mcp_tool_permissions});
  update_agent_mcp_tool_permissions = std::make_shared<app::UpdateAgentMcpToolPermissions>(
      app::UpdateAgentMcpToolPermissionsPorts{catalogue, d.mcp_tool_permissions});
}

}  // namespace kavo::backend::core
