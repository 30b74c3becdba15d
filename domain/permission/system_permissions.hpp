// Whether an agent's runtime may use the network: the project default and
// per-agent overrides of `.kavoi/system-permissions.json`, and the view of
// one agent that combines them with what its runtime reports.
//
//   doc.set_agent_permissions(agent, SystemPermissionSet{NetworkPolicy::Deny});
//   auto view = resolve_agent_system_permissions(doc, agent,
//                                                RuntimePermissionSnapshot::unobserved());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class NetworkPolicy : std::uint8_t { Allow, Deny, Ask };

struct SystemPermissionSet {
  // Absent: the set has no opinion, and the set is empty.
  std::optional<NetworkPolicy> network;

  bool empty() const { return !network.has_value(); }
  friend bool operator==(const SystemPermissionSet&, const SystemPermissionSet&) = default;
};

struct AgentSystemPermissionOverride {
  AgentId agent_id;
  SystemPermissionSet permissions;
  friend bool operator==(const AgentSystemPermissionOverride&,
                         const AgentSystemPermissionOverride&) = default;
};

struct ProjectSystemPermissions {
  // Never checked; kept and written back as read.
  std::uint32_t version = 1;
  std::optional<SystemPermissionSet> project_default;
  // A document read from disk may list an agent twice or hold empty sets;
  // the editing operations never leave either behind.
  std::vector<AgentSystemPermissionOverride> agents;

  // The first override of the agent decides when its set has a network
  // policy; otherwise the project default's.
  std::optional<NetworkPolicy> wanted_network_for(AgentId agent) const;
  // An absent or empty set removes the project default.
  void set_project_default(std::optional<SystemPermissionSet> set);
  // Removes the agent's overrides, then appends a present, non-empty set.
  void set_agent_permissions(AgentId agent, std::optional<SystemPermissionSet> set);

  friend bool operator==(const ProjectSystemPermissions&,
                         const ProjectSystemPermissions&) = default;
};

enum class SystemPermissionControlMode : std::uint8_t { Editable, ReadOnly };

struct SystemPermissionControl {
  SystemPermissionControlMode mode = SystemPermissionControlMode::Editable;
  std::optional<std::string> reason;
  friend bool operator==(const SystemPermissionControl&, const SystemPermissionControl&) = default;
};

enum class RuntimeLockState : std::uint8_t { None, Locked };

struct RuntimeLock {
  RuntimeLockState state = RuntimeLockState::None;
  std::optional<std::string> source;
  std::optional<std::string> reason;
  friend bool operator==(const RuntimeLock&, const RuntimeLock&) = default;
};

// What the runtime permission probe reports for one agent.
struct RuntimePermissionSnapshot {
  RuntimeLock runtime_lock;
  SystemPermissionControl runtime_control;
  NetworkPolicy observed_network_policy = NetworkPolicy::Deny;

  // A runtime whose network permission state nobody observes: read-only,
  // network denied.
  static RuntimePermissionSnapshot unobserved();

  friend bool operator==(const RuntimePermissionSnapshot&,
                         const RuntimePermissionSnapshot&) = default;
};

// The resolved view of one agent, sent to clients; never read back.
struct ResolvedAgentSystemPermissions {
  std::optional<NetworkPolicy> wanted;
  NetworkPolicy effective = NetworkPolicy::Deny;
  RuntimeLock runtime_lock;
  SystemPermissionControl control;
  SystemPermissionControl runtime_control;
  friend bool operator==(const ResolvedAgentSystemPermissions&,
                         const ResolvedAgentSystemPermissions&) = default;
};

// The wanted policy rules unless the runtime holds a lock or nothing is
// wanted; then what the runtime has in force.
ResolvedAgentSystemPermissions resolve_agent_system_permissions(
    const ProjectSystemPermissions& permissions, AgentId agent, RuntimePermissionSnapshot snapshot);

KAVO_JSON_CODEC(NetworkPolicy);
KAVO_JSON_CODEC(SystemPermissionSet);
KAVO_JSON_CODEC(AgentSystemPermissionOverride);
KAVO_JSON_CODEC(ProjectSystemPermissions);
KAVO_JSON_CODEC(SystemPermissionControlMode);
KAVO_JSON_CODEC(SystemPermissionControl);
KAVO_JSON_CODEC(RuntimeLockState);
KAVO_JSON_CODEC(RuntimeLock);
KAVO_JSON_CODEC(ResolvedAgentSystemPermissions);

}  // namespace kavo::domain
