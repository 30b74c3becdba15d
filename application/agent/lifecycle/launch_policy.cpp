#include "application/agent/lifecycle/launch_policy.hpp"

#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::application {

void apply_sandbox_plan(domain::SpawnSpec& spec,
                        const std::optional<domain::EffectivePermissions>& permissions,
                        std::string_view project_root) {
  spec.sandbox = domain::compile_sandbox_plan(permissions, project_root);
}

AppResult<void> confine_to_quarters(domain::SpawnSpec& spec, std::string_view project_root,
                                    domain::AgentId agent, std::string_view agent_name,
                                    domain::FileSystem& fs) {
  if (!spec.sandbox || !spec.sandbox->restricts()) return {};
  auto run_dir = agent_run_dir(project_root, agent);
  if (!run_dir) return std::unexpected(AppError::Invalid{run_dir.error().message()});
  const std::string requests = join(project_root, ".kavoi/requests");
  domain::AgentQuarters quarters;
  quarters.writable.push_back(join(requests, agent.to_string()));
  // The watcher also takes the agent's name as its folder.
  if (!agent_name.empty() && agent_name != "." && agent_name != ".." &&
      agent_name.find('/') == std::string_view::npos && agent_name.find('\0') == std::string_view::npos)
    quarters.writable.push_back(join(requests, agent_name));
  const std::string temp = join(run_dir->text(), "tmp");
  quarters.writable.push_back(temp);
  quarters.readable.push_back(run_dir->text());
  for (const std::string& folder : quarters.writable) KAVO_TRY(fs.create_dir_all(folder));
  domain::confine_agent(*spec.sandbox, quarters);
  spec.env.emplace_back("TMPDIR", temp);
  return {};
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
