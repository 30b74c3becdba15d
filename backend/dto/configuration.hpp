// The wire form of the configuration use cases' outputs: profiles,
// provider lists and the MCP tool permissions, shared by both doors.
#pragma once

#include "application/agent/provider_catalogue.hpp"
#include "application/agent/usecases.hpp"
#include "application/mcp_tool_permissions.hpp"
#include "backend/dto/admin.hpp"
#include "backend/dto/workspace.hpp"

namespace kavo::backend::dto {

// The list output's profiles, in their order.
ProfileListDto profile_list_dto(const application::ListProfilesOutput& out);
DetectProfilesResponseDto detect_profiles_dto(const application::DetectProfilesOutput& out);

// Provider id, display name and models of each entry (and whether a Codex
// entry takes a custom provider); the OpenCode package, base URL and model
// labels stay in the process.
CodexProviderListDto codex_provider_list_dto(const application::ListCodexProvidersOutput& out);
ClaudeProviderListDto claude_provider_list_dto(const application::ListClaudeProvidersOutput& out);
OpenCodeProviderListDto opencode_provider_list_dto(
    const application::ListOpenCodeProvidersOutput& out);

// The document with the catalogue it was checked against.
ProjectMcpToolPermissionsDto mcp_tool_permissions_dto(
    const application::McpToolPermissionsOutput& out);

}  // namespace kavo::backend::dto
