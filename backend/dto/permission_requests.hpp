// The request records of the commands that change a permission document.
// Both ids are taken as the client sent them; the commands parse them.
// A permission set or policy that is null or left out means none: the
// project default is cleared, or the agent's override removed. Each reads
// from an object or from an array of its fields in order.
#pragma once

#include <optional>
#include <string>

#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

struct UpdateProjectPermissionsRequestDto {
  std::string project_id;
  std::optional<domain::PermissionSet> permissions;
  friend bool operator==(const UpdateProjectPermissionsRequestDto&,
                         const UpdateProjectPermissionsRequestDto&) = default;
};

struct UpdateAgentPermissionsRequestDto {
  std::string project_id;
  std::string agent_id;
  std::optional<domain::PermissionSet> permissions;
  friend bool operator==(const UpdateAgentPermissionsRequestDto&,
                         const UpdateAgentPermissionsRequestDto&) = default;
};

struct UpdateProjectMcpToolPermissionsRequestDto {
  std::string project_id;
  std::optional<domain::McpToolPolicy> policy;
  friend bool operator==(const UpdateProjectMcpToolPermissionsRequestDto&,
                         const UpdateProjectMcpToolPermissionsRequestDto&) = default;
};

struct UpdateAgentMcpToolPermissionsRequestDto {
  std::string project_id;
  std::string agent_id;
  std::optional<domain::McpToolPolicy> policy;
  friend bool operator==(const UpdateAgentMcpToolPermissionsRequestDto&,
                         const UpdateAgentMcpToolPermissionsRequestDto&) = default;
};

struct UpdateProjectSystemPermissionsRequestDto {
  std::string project_id;
  std::optional<domain::SystemPermissionSet> permissions;
  friend bool operator==(const UpdateProjectSystemPermissionsRequestDto&,
                         const UpdateProjectSystemPermissionsRequestDto&) = default;
};

struct UpdateAgentSystemPermissionsRequestDto {
  std::string project_id;
  std::string agent_id;
  std::optional<domain::SystemPermissionSet> permissions;
  friend bool operator==(const UpdateAgentSystemPermissionsRequestDto&,
                         const UpdateAgentSystemPermissionsRequestDto&) = default;
};

KAVO_JSON_CODEC(UpdateProjectPermissionsRequestDto);
KAVO_JSON_CODEC(UpdateAgentPermissionsRequestDto);
KAVO_JSON_CODEC(UpdateProjectMcpToolPermissionsRequestDto);
KAVO_JSON_CODEC(UpdateAgentMcpToolPermissionsRequestDto);
KAVO_JSON_CODEC(UpdateProjectSystemPermissionsRequestDto);
KAVO_JSON_CODEC(UpdateAgentSystemPermissionsRequestDto);

}  // namespace kavo::backend::dto
