// The values one launch carries from step to step; private to the launch's
// sources.
#pragma once

#include <optional>
#include <string>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_session_factory.hpp"

namespace kavo::application {

using domain::AgentProfile;
using domain::SessionPlan;

struct LaunchAgent::Launch {
  LaunchAgentInput in;
  domain::AgentManifest manifest;
  domain::Agent agent;
  std::string context_text;
  AgentProfile profile;
  std::string run_dir;
  std::optional<domain::EffectivePermissions> permissions;
  std::optional<domain::NetworkPolicy> network;
  domain::PreparedContext prepared;
  SessionPlan plan = SessionPlan::Fresh{};
  // The conversation id the session plan assigned, if any.
  std::optional<std::string> assigned;
  domain::SpawnSpec spec;
  GatheredContext gathered;
  std::optional<domain::StructuredProviderLaunchPolicy> policy;
  // The program's conversation a restarted session resumes.
  std::optional<std::string> resume;
};

}  // namespace kavo::application
