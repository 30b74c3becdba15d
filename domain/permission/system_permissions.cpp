#include "domain/permission/system_permissions.hpp"

#include <algorithm>
#include <utility>

#include "json/codec.hpp"

namespace kavo::domain {

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<NetworkPolicy>) {
  return json::names<NetworkPolicy>({{NetworkPolicy::Allow, "allow"},
                                     {NetworkPolicy::Deny, "deny"},
                                     {NetworkPolicy::Ask, "ask"}});
}
KAVO_JSON_DEFINE(NetworkPolicy)

constexpr auto json_schema(json::Tag<SystemPermissionSet>) {
  using R = SystemPermissionSet;
  return json::record<R>("SystemPermissionSet",
                         json::defaulted("network", &R::network, json::omit_absent));
}
KAVO_JSON_DEFINE(SystemPermissionSet)

constexpr auto json_schema(json::Tag<AgentSystemPermissionOverride>) {
  using R = AgentSystemPermissionOverride;
  return json::record<R>("AgentSystemPermissionOverride", json::required("agentId", &R::agent_id),
                         json::required("permissions", &R::permissions));
}
KAVO_JSON_DEFINE(AgentSystemPermissionOverride)

constexpr auto json_schema(json::Tag<ProjectSystemPermissions>) {
  using R = ProjectSystemPermissions;
  return json::record<R>("ProjectSystemPermissions", json::required("version", &R::version),
                         json::defaulted("projectDefault", &R::project_default, json::omit_absent),
                         json::defaulted("agents", &R::agents, json::omit_default));
}
KAVO_JSON_DEFINE(ProjectSystemPermissions)

constexpr auto json_schema(json::Tag<SystemPermissionControlMode>) {
  return json::names<SystemPermissionControlMode>(
      {{SystemPermissionControlMode::Editable, "editable"},
       {SystemPermissionControlMode::ReadOnly, "readOnly"}});
}
KAVO_JSON_DEFINE(SystemPermissionControlMode)

constexpr auto json_schema(json::Tag<SystemPermissionControl>) {
  using R = SystemPermissionControl;
  return json::record<R>("SystemPermissionControl", json::required("mode", &R::mode),
                         json::defaulted("reason", &R::reason, json::omit_absent));
}
KAVO_JSON_DEFINE(SystemPermissionControl)

constexpr auto json_schema(json::Tag<RuntimeLockState>) {
  return json::names<RuntimeLockState>(
      {{RuntimeLockState::None, "none"}, {RuntimeLockState::Locked, "locked"}});
}
KAVO_JSON_DEFINE(RuntimeLockState)

constexpr auto json_schema(json::Tag<RuntimeLock>) {
  using R = RuntimeLock;
  return json::record<R>("RuntimeLock", json::required("state", &R::state),
                         json::defaulted("source", &R::source, json::omit_absent),
                         json::defaulted("reason", &R::reason, json::omit_absent));
}
KAVO_JSON_DEFINE(RuntimeLock)

constexpr auto json_schema(json::Tag<ResolvedAgentSystemPermissions>) {
  using R = ResolvedAgentSystemPermissions;
  return json::record<R>("ResolvedAgentSystemPermissions", json::required("wanted", &R::wanted),
                         json::required("effective", &R::effective),
                         json::required("runtimeLock", &R::runtime_lock),
                         json::required("control", &R::control),
                         json::required("runtimeControl", &R::runtime_control));
}
KAVO_JSON_DEFINE(ResolvedAgentSystemPermissions)

// ------------------------------------------------------------ operations

std::optional<NetworkPolicy> ProjectSystemPermissions::wanted_network_for(AgentId agent) const {
  const auto own = std::ranges::find(agents, agent, &AgentSystemPermissionOverride::agent_id);
  // Only the first override of an agent is consulted, even when it is empty.
  if (own != agents.end() && own->permissions.network) return own->permissions.network;
  return project_default ? project_default->network : std::nullopt;
}

void ProjectSystemPermissions::set_project_default(std::optional<SystemPermissionSet> set) {
  if (set && set->empty()) set.reset();
  project_default = std::move(set);
}

void ProjectSystemPermissions::set_agent_permissions(AgentId agent,
                                                     std::optional<SystemPermissionSet> set) {
  std::erase_if(agents,
                [&](const AgentSystemPermissionOverride& o) { return o.agent_id == agent; });
  if (set && !set->empty()) agents.push_back({agent, std::move(*set)});
}

RuntimePermissionSnapshot RuntimePermissionSnapshot::unobserved() {
  return {RuntimeLock{RuntimeLockState::None, std::nullopt, std::nullopt},
          SystemPermissionControl{SystemPermissionControlMode::ReadOnly,
                                  "No active runtime network permission state is currently "
                                  "observed."},
          NetworkPolicy::Deny};
}

ResolvedAgentSystemPermissions resolve_agent_system_permissions(
    const ProjectSystemPermissions& permissions, AgentId agent,
    RuntimePermissionSnapshot snapshot) {
  ResolvedAgentSystemPermissions out;
  out.wanted = permissions.wanted_network_for(agent);
  out.effective = snapshot.runtime_lock.state == RuntimeLockState::Locked || !out.wanted
                      ? snapshot.observed_network_policy
                      : *out.wanted;
  out.runtime_lock = std::move(snapshot.runtime_lock);
  out.control = SystemPermissionControl{SystemPermissionControlMode::Editable, std::nullopt};
  out.runtime_control = std::move(snapshot.runtime_control);
  return out;
}

}  // namespace kavo::domain
