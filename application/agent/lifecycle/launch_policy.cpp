#include "application/agent/lifecycle/launch_policy.hpp"

#include "application/agent/lifecycle/projection.hpp"
#include "domain/permission/sandbox.hpp"

namespace kavo::application {

void apply_sandbox_plan(domain::SpawnSpec& spec,
                        const std::optional<domain::EffectivePermissions>& permissions,
                        std::string_view project_root) {
  spec.sandbox = domain::compile_sandbox_plan(permissions, project_root);
}

std::optional<domain::StructuredProviderLaunchPolicy> build_structured_launch_policy(
    const domain::AgentProfile& profile,
    const std::optional<domain::EffectivePermissions>& permissions,
    std::optional<domain::NetworkPolicy> network, std::string_view project_root) {
  if (profile.structured_adapter != domain::StructuredAdapter::Codex ||
      select_projector_key(profile) != domain::ProjectorKey::Codex)
    return std::nullopt;
  domain::StructuredProviderLaunchPolicy policy;
  const bool read_only = permissions && permissions->fallback == domain::Posture::Deny;
  policy.sandbox_mode = read_only ? "read-only" : "workspace-write";
  if (!read_only && !project_root.empty()) policy.writable_roots.emplace_back(project_root);
  policy.network_disabled = network != domain::NetworkPolicy::Allow;
  return policy;
}

}  // namespace kavo::application
