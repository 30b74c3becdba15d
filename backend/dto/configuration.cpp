#include "backend/dto/configuration.hpp"

namespace kavo::backend::dto {

ProfileListDto profile_list_dto(const application::ListProfilesOutput& out) {
  return out.profiles;
}

DetectProfilesResponseDto detect_profiles_dto(const application::DetectProfilesOutput& out) {
  DetectProfilesResponseDto list;
  list.reserve(out.size());
  for (const auto& a : out) list.push_back({a.profile, a.available});
  return list;
}

CodexProviderListDto codex_provider_list_dto(const application::ListCodexProvidersOutput& out) {
  CodexProviderListDto list;
  list.reserve(out.providers.size());
  for (const auto& p : out.providers)
    list.push_back({p.provider_id, p.display_name, p.models, p.custom_supported});
  return list;
}

ClaudeProviderListDto claude_provider_list_dto(const application::ListClaudeProvidersOutput& out) {
  ClaudeProviderListDto list;
  list.reserve(out.providers.size());
  for (const auto& p : out.providers) list.push_back({p.provider_id, p.display_name, p.models});
  return list;
}

OpenCodeProviderListDto opencode_provider_list_dto(
    const application::ListOpenCodeProvidersOutput& out) {
  OpenCodeProviderListDto list;
  list.reserve(out.providers.size());
  for (const auto& p : out.providers) list.push_back({p.provider_id, p.display_name, p.models});
  return list;
}

ProjectMcpToolPermissionsDto mcp_tool_permissions_dto(
    const application::McpToolPermissionsOutput& out) {
  return {out.permissions.version,
          {out.catalogue.read_only(), out.catalogue.write_action()},
          out.permissions.project_default,
          out.permissions.agents};
}

}  // namespace kavo::backend::dto
