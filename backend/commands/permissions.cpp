#include "backend/commands/permissions.hpp"

#include "application/mcp_tool_permissions.hpp"
#include "application/permission.hpp"
#include "application/system_permissions.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/dto/configuration.hpp"

namespace kavo::backend::commands {

constinit const Command<ProjectRequest, dto::ProjectPermissionsDto> kGetProjectPermissions{
    "get_project_permissions", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> Out<dto::ProjectPermissionsDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return KAVO_TRY(core.configuration->get_project_permissions->execute(p));
    }};

constinit const Command<dto::UpdateProjectPermissionsRequestDto, dto::ProjectPermissionsDto>
    kUpdateProjectPermissions{
        "update_project_permissions", Doors::Both,
        [](const BackendCore& core,
           dto::UpdateProjectPermissionsRequestDto r) -> Out<dto::ProjectPermissionsDto> {
          const auto p = KAVO_TRY(named_project(core, r.project_id));
          return KAVO_TRY(
              core.configuration->update_project_permissions->execute(p, std::move(r.permissions)));
        }};

constinit const Command<dto::UpdateAgentPermissionsRequestDto, dto::ProjectPermissionsDto>
    kUpdateAgentPermissions{
        "update_agent_permissions", Doors::Both,
        [](const BackendCore& core,
           dto::UpdateAgentPermissionsRequestDto r) -> Out<dto::ProjectPermissionsDto> {
          const auto t = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return KAVO_TRY(core.configuration->update_agent_permissions->execute(
              t.project, t.agent, std::move(r.permissions)));
        }};

constinit const Command<dto::ResolveAgentPermissionsRequestDto, dto::EffectivePermissionsDto>
    kResolveAgentPermissions{
        "resolve_agent_permissions", Doors::Both,
        [](const BackendCore& core,
           dto::ResolveAgentPermissionsRequestDto r) -> Out<dto::EffectivePermissionsDto> {
          const auto t = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return KAVO_TRY(core.configuration->resolve_agent_permissions->execute(t.project, t.agent));
        }};

constinit const Command<ProjectRequest, dto::ProjectSystemPermissionsDto> kGetProjectSystemPermissions{
    "get_project_system_permissions", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> Out<dto::ProjectSystemPermissionsDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return KAVO_TRY(core.configuration->get_project_system_permissions->execute(p));
    }};

constinit const Command<dto::UpdateProjectSystemPermissionsRequestDto, dto::ProjectSystemPermissionsDto>
    kUpdateProjectSystemPermissions{
        "update_project_system_permissions", Doors::Both,
        [](const BackendCore& core,
           dto::UpdateProjectSystemPermissionsRequestDto r) -> Out<dto::ProjectSystemPermissionsDto> {
          const auto p = KAVO_TRY(named_project(core, r.project_id));
          return KAVO_TRY(core.configuration->update_project_system_permissions->execute(
              p, std::move(r.permissions)));
        }};

constinit const Command<dto::UpdateAgentSystemPermissionsRequestDto, dto::ProjectSystemPermissionsDto>
    kUpdateAgentSystemPermissions{
        "update_agent_system_permissions", Doors::Both,
        [](const BackendCore& core,
           dto::UpdateAgentSystemPermissionsRequestDto r) -> Out<dto::ProjectSystemPermissionsDto> {
          const auto t = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return KAVO_TRY(core.configuration->update_agent_system_permissions->execute(
              t.project, t.agent, std::move(r.permissions)));
        }};

constinit const Command<dto::ResolveAgentSystemPermissionsRequestDto,
                        dto::ResolvedAgentSystemPermissionsDto>
    kResolveAgentSystemPermissions{
        "resolve_agent_system_permissions", Doors::Both,
        [](const BackendCore& core, dto::ResolveAgentSystemPermissionsRequestDto r)
            -> Out<dto::ResolvedAgentSystemPermissionsDto> {
          const auto t = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return KAVO_TRY(
              core.configuration->resolve_agent_system_permissions->execute(t.project, t.agent));
        }};

constinit const Command<ProjectRequest, dto::ProjectMcpToolPermissionsDto> kGetMcpToolPermissions{
    "get_mcp_tool_permissions", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> Out<dto::ProjectMcpToolPermissionsDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::mcp_tool_permissions_dto(
          KAVO_TRY(core.configuration->read_mcp_tool_permissions->execute(p)));
    }};

constinit const Command<dto::UpdateProjectMcpToolPermissionsRequestDto, dto::ProjectMcpToolPermissionsDto>
    kUpdateProjectMcpToolPermissions{
        "update_project_mcp_tool_permissions", Doors::Both,
        [](const BackendCore& core, dto::UpdateProjectMcpToolPermissionsRequestDto r)
            -> Out<dto::ProjectMcpToolPermissionsDto> {
          const auto p = KAVO_TRY(named_project(core, r.project_id));
          return dto::mcp_tool_permissions_dto(KAVO_TRY(
              core.configuration->update_project_mcp_tool_permissions->execute(p, std::move(r.policy))));
        }};

constinit const Command<dto::UpdateAgentMcpToolPermissionsRequestDto, dto::ProjectMcpToolPermissionsDto>
    kUpdateAgentMcpToolPermissions{
        "update_agent_mcp_tool_permissions", Doors::Both,
        [](const BackendCore& core, dto::UpdateAgentMcpToolPermissionsRequestDto r)
            -> Out<dto::ProjectMcpToolPermissionsDto> {
          const auto t = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return dto::mcp_tool_permissions_dto(
              KAVO_TRY(core.configuration->update_agent_mcp_tool_permissions->execute(
                  t.project, t.agent, std::move(r.policy))));
        }};

}  // namespace kavo::backend::commands
