// The three permission documents of a project (file and command, system,
// MCP tool): each read by the project alone, changed for the project or
// for one of its agents, and resolved for an agent. The agent id is parsed
// only once the project is open, and never looked up in its agents.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/admin.hpp"
#include "backend/dto/permission_requests.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

extern const Command<ProjectRequest, dto::ProjectPermissionsDto> kGetProjectPermissions;
extern const Command<dto::UpdateProjectPermissionsRequestDto, dto::ProjectPermissionsDto>
    kUpdateProjectPermissions;
extern const Command<dto::UpdateAgentPermissionsRequestDto, dto::ProjectPermissionsDto>
    kUpdateAgentPermissions;
// Null when neither the project nor the agent has a permission set.
extern const Command<dto::ResolveAgentPermissionsRequestDto, dto::EffectivePermissionsDto>
    kResolveAgentPermissions;
extern const Command<ProjectRequest, dto::ProjectSystemPermissionsDto> kGetProjectSystemPermissions;
extern const Command<dto::UpdateProjectSystemPermissionsRequestDto, dto::ProjectSystemPermissionsDto>
    kUpdateProjectSystemPermissions;
extern const Command<dto::UpdateAgentSystemPermissionsRequestDto, dto::ProjectSystemPermissionsDto>
    kUpdateAgentSystemPermissions;
extern const Command<dto::ResolveAgentSystemPermissionsRequestDto,
                     dto::ResolvedAgentSystemPermissionsDto>
    kResolveAgentSystemPermissions;
extern const Command<ProjectRequest, dto::ProjectMcpToolPermissionsDto> kGetMcpToolPermissions;
extern const Command<dto::UpdateProjectMcpToolPermissionsRequestDto, dto::ProjectMcpToolPermissionsDto>
    kUpdateProjectMcpToolPermissions;
extern const Command<dto::UpdateAgentMcpToolPermissionsRequestDto, dto::ProjectMcpToolPermissionsDto>
    kUpdateAgentMcpToolPermissions;

template <class F>
void for_each_permission_command(F&& f) {
  f(kGetProjectPermissions);
  f(kUpdateProjectPermissions);
  f(kUpdateAgentPermissions);
  f(kResolveAgentPermissions);
  f(kGetProjectSystemPermissions);
  f(kUpdateProjectSystemPermissions);
  f(kUpdateAgentSystemPermissions);
  f(kResolveAgentSystemPermissions);
  f(kGetMcpToolPermissions);
  f(kUpdateProjectMcpToolPermissions);
  f(kUpdateAgentMcpToolPermissions);
}

}  // namespace kavo::backend::commands
