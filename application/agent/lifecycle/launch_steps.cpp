// The file-level steps of a launch in their order: the run folder, the
// context injection, then, after the local model server, the provider keys,
// the MCP wiring, the permission projection, the sandbox plan and the
// structured launch policy.
#include <fmt/format.h>

#include <atomic>

#include "application/agent/lifecycle/claude_trust.hpp"
#include "application/agent/lifecycle/codex_daemon.hpp"
#include "application/agent/lifecycle/convention_file.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/launch_policy.hpp"
#include "application/agent/lifecycle/launch_state.hpp"
#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/provider_env.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "application/project/kavoi_gitignore.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"

namespace kavo::application {

AppResult<void> LaunchAgent::prepare_run_dir(Launch& launch) const {
  auto run_dir = agent_run_dir(launch.in.project.root.text(), launch.in.agent_id);
  if (!run_dir) return std::unexpected(AppError::Invalid{run_dir.error().message()});
  KAVO_TRY(ports_.fs->create_dir_all(run_dir->text()));
  // A tidy git status is no reason to refuse a launch.
  (void)ensure_kavoi_gitignore(*ports_.fs, launch.in.project.root.text());
  launch.run_dir = run_dir->text();
  return {};
}

AppResult<void> LaunchAgent::inject_context(Launch& launch) const {
  GatheredContext& g = launch.gathered;
  const ConventionFileInputs inputs{launch.in.project.root.text(), std::move(g.project_context),
                                    launch.context_text,           std::move(g.skills),
                                    std::move(g.memory),           std::move(g.handoff),
                                    std::move(g.live_rows),        launch.profile.mcp.has_value()};
  return apply_injection(launch.spec, *ports_.fs, launch.agent.context_path, inputs);
}

AppResult<void> LaunchAgent::wire_and_project(Launch& launch) const {
  const std::string& root = launch.in.project.root.text();
  KAVO_TRY(
      apply_profile_provider_env(launch.profile, secrets_.get(), launch.run_dir, launch.spec.env));
  KAVO_TRY(apply_mcp_config(launch.profile,
                            McpConfigInputs{launch.run_dir, root, launch.in.mcp_runtime,
                                            launch.permissions, *ports_.fs, secrets_.get()},
                            launch.spec));
  const bool confinement_available = !enforcer_ || enforcer_->available();
  KAVO_TRY(apply_permission_projection(projectors_.get(), launch.profile,
                                       ProjectionInputs{root, launch.run_dir, launch.permissions,
                                                        launch.network, *ports_.fs,
                                                        confinement_available},
                                       launch.spec));
  apply_sandbox_plan(launch.spec, launch.permissions, root);
  KAVO_TRY(confine_to_quarters(launch.spec, root, launch.in.agent_id, launch.agent.name,
                               *ports_.fs, &launch.profile));
  if (launch.spec.sandbox && launch.in.mcp_runtime)
    domain::reach_socket(*launch.spec.sandbox, launch.in.mcp_runtime->endpoint);
  trust_claude_folder_before_launch(launch.spec, launch.profile, root, *ports_.fs);
  grant_codex_daemon_folder(launch.spec, launch.profile);
  if (launch.spec.sandbox) {
    // What its earlier launches left running (Codex's daemon) ends when
    // this one starts; its own turns keep each other's.
    static std::atomic<std::uint64_t> launches{0};
    launch.spec.sandbox->agent = launch.run_dir;
    launch.spec.sandbox->launch = ++launches;
  }
  launch.policy = build_structured_launch_policy(launch.profile, launch.permissions,
                                                 launch.network, root, confinement_available);
  return {};
}

AppResult<void> LaunchAgent::confine_like_agent(const domain::Project& project,
                                                domain::AgentId agent,
                                                domain::SpawnSpec& spec) const {
  std::optional<domain::EffectivePermissions> permissions;
  if (permissions_) {
    const domain::ProjectPermissions doc = KAVO_TRY(permissions_->load_permissions(project));
    permissions = doc.resolve_for(agent);
  }
  apply_sandbox_plan(spec, permissions, project.root.text());
  return confine_to_quarters(spec, project.root.text(), agent, {}, *ports_.fs);
}

}  // namespace kavo::application
