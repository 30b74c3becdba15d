// The three permission families of a project (file and command, system,
// MCP tool): reads take `projectId` alone, updates and resolves a record;
// the agent id is parsed only once the project is open, and never looked
// up in the project's agents.

#include "application/mcp_tool_permissions.hpp"
#include "application/permission.hpp"
#include "application/system_permissions.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "domain/permission/requests.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

const backend::core::ConfigurationModule& permissions_of(const ServerCore& server) {
  return *core_of(server).configuration;
}

template <class R>
ArgResult<RecordAndProject<R>> permission_request(std::string_view command, const CommandArgs& args,
                                          const ServerCore& server) {
  return read_record_and_project<R>(command, args, core_of(server));
}

template <class R>
struct AgentPermissionRequest {
  R r;
  domain::Project p;
  domain::AgentId agent;
};

// The record, its project, then its agent id.
template <class R>
ArgResult<AgentPermissionRequest<R>> agent_permission_request(std::string_view command, const CommandArgs& args,
                                            const ServerCore& server) {
  auto [r, p] = KAVO_TRY(permission_request<R>(command, args, server));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  return AgentPermissionRequest<R>{std::move(r), std::move(p), agent};
}

}  // namespace

Outcome invoke_get_project_permissions(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "get_project_permissions"));
  return answer(KAVO_TRY(permissions_of(server).get_project_permissions->execute(p)));
}

Outcome invoke_update_project_permissions(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] = KAVO_TRY(permission_request<dto::UpdateProjectPermissionsRequestDto>(
      "update_project_permissions", args, server));
  return answer(
      KAVO_TRY(permissions_of(server).update_project_permissions->execute(p, std::move(r.permissions))));
}

Outcome invoke_update_agent_permissions(const CommandArgs& args, const ServerCore& server) {
  auto t = KAVO_TRY(agent_permission_request<dto::UpdateAgentPermissionsRequestDto>(
      "update_agent_permissions", args, server));
  return answer(KAVO_TRY(permissions_of(server).update_agent_permissions->execute(
      t.p, t.agent, std::move(t.r.permissions))));
}

Outcome invoke_resolve_agent_permissions(const CommandArgs& args, const ServerCore& server) {
  const auto t = KAVO_TRY(agent_permission_request<dto::ResolveAgentPermissionsRequestDto>(
      "resolve_agent_permissions", args, server));
  const dto::EffectivePermissionsDto resolved =
      KAVO_TRY(permissions_of(server).resolve_agent_permissions->execute(t.p, t.agent));
  return answer(resolved);
}

Outcome invoke_get_project_system_permissions(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "get_project_system_permissions"));
  return answer(KAVO_TRY(permissions_of(server).get_project_system_permissions->execute(p)));
}

Outcome invoke_update_project_system_permissions(const CommandArgs& args,
                                                 const ServerCore& server) {
  auto [r, p] = KAVO_TRY(permission_request<dto::UpdateProjectSystemPermissionsRequestDto>(
      "update_project_system_permissions", args, server));
  return answer(KAVO_TRY(
      permissions_of(server).update_project_system_permissions->execute(p, std::move(r.permissions))));
}

Outcome invoke_update_agent_system_permissions(const CommandArgs& args, const ServerCore& server) {
  auto t = KAVO_TRY(agent_permission_request<dto::UpdateAgentSystemPermissionsRequestDto>(
      "update_agent_system_permissions", args, server));
  return answer(KAVO_TRY(permissions_of(server).update_agent_system_permissions->execute(
      t.p, t.agent, std::move(t.r.permissions))));
}

Outcome invoke_resolve_agent_system_permissions(const CommandArgs& args,
                                                const ServerCore& server) {
  const auto t = KAVO_TRY(agent_permission_request<dto::ResolveAgentSystemPermissionsRequestDto>(
      "resolve_agent_system_permissions", args, server));
  return answer(KAVO_TRY(permissions_of(server).resolve_agent_system_permissions->execute(t.p, t.agent)));
}

Outcome invoke_get_mcp_tool_permissions(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "get_mcp_tool_permissions"));
  return answer(
      dto::mcp_tool_permissions_dto(KAVO_TRY(permissions_of(server).read_mcp_tool_permissions->execute(p))));
}

Outcome invoke_update_project_mcp_tool_permissions(const CommandArgs& args,
                                                   const ServerCore& server) {
  auto [r, p] = KAVO_TRY(permission_request<dto::UpdateProjectMcpToolPermissionsRequestDto>(
      "update_project_mcp_tool_permissions", args, server));
  return answer(dto::mcp_tool_permissions_dto(KAVO_TRY(
      permissions_of(server).update_project_mcp_tool_permissions->execute(p, std::move(r.policy)))));
}

Outcome invoke_update_agent_mcp_tool_permissions(const CommandArgs& args,
                                                 const ServerCore& server) {
  auto t = KAVO_TRY(agent_permission_request<dto::UpdateAgentMcpToolPermissionsRequestDto>(
      "update_agent_mcp_tool_permissions", args, server));
  return answer(dto::mcp_tool_permissions_dto(KAVO_TRY(
      permissions_of(server).update_agent_mcp_tool_permissions->execute(t.p, t.agent,
                                                                   std::move(t.r.policy)))));
}

}  // namespace kavo::web_server
