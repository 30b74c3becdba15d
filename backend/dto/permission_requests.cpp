#include "backend/dto/permission_requests.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<UpdateProjectPermissionsRequestDto>) {
  using R = UpdateProjectPermissionsRequestDto;
  return json::record<R>("UpdateProjectPermissionsRequestDto",
                         json::required("projectId", &R::project_id),
                         json::optional("permissions", &R::permissions));
}
KAVO_JSON_DEFINE(UpdateProjectPermissionsRequestDto)

constexpr auto json_schema(json::Tag<UpdateAgentPermissionsRequestDto>) {
  using R = UpdateAgentPermissionsRequestDto;
  return json::record<R>(
      "UpdateAgentPermissionsRequestDto", json::required("projectId", &R::project_id),
      json::required("agentId", &R::agent_id), json::optional("permissions", &R::permissions));
}
KAVO_JSON_DEFINE(UpdateAgentPermissionsRequestDto)

constexpr auto json_schema(json::Tag<UpdateProjectMcpToolPermissionsRequestDto>) {
  using R = UpdateProjectMcpToolPermissionsRequestDto;
  return json::record<R>("UpdateProjectMcpToolPermissionsRequestDto",
                         json::required("projectId", &R::project_id),
                         json::optional("policy", &R::policy));
}
KAVO_JSON_DEFINE(UpdateProjectMcpToolPermissionsRequestDto)

constexpr auto json_schema(json::Tag<UpdateAgentMcpToolPermissionsRequestDto>) {
  using R = UpdateAgentMcpToolPermissionsRequestDto;
  return json::record<R>(
      "UpdateAgentMcpToolPermissionsRequestDto", json::required("projectId", &R::project_id),
      json::required("agentId", &R::agent_id), json::optional("policy", &R::policy));
}
KAVO_JSON_DEFINE(UpdateAgentMcpToolPermissionsRequestDto)

constexpr auto json_schema(json::Tag<UpdateProjectSystemPermissionsRequestDto>) {
  using R = UpdateProjectSystemPermissionsRequestDto;
  return json::record<R>("UpdateProjectSystemPermissionsRequestDto",
                         json::required("projectId", &R::project_id),
                         json::optional("permissions", &R::permissions));
}
KAVO_JSON_DEFINE(UpdateProjectSystemPermissionsRequestDto)

constexpr auto json_schema(json::Tag<UpdateAgentSystemPermissionsRequestDto>) {
  using R = UpdateAgentSystemPermissionsRequestDto;
  return json::record<R>(
      "UpdateAgentSystemPermissionsRequestDto", json::required("projectId", &R::project_id),
      json::required("agentId", &R::agent_id), json::optional("permissions", &R::permissions));
}
KAVO_JSON_DEFINE(UpdateAgentSystemPermissionsRequestDto)

}  // namespace kavo::backend::dto
