// The file-level steps of a launch in their order: the run folder, the
// context injection, then, after the local model server, the provider keys,
// the MCP wiring, the permission projection, the sandbox plan and the
// structured launch policy.
#include <fmt/format.h>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/launch_state.hpp"
#include "application/layout/store.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/platform.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

AppResult<void> LaunchAgent::prepare_run_dir(Launch& launch) const {
  const std::string& root = launch.in.project.root.text();
  std::string run_dir = join_root(root, fmt::format(".kavoi/run/{}", launch.in.agent_id));
  if (root.empty() || !domain::validation::is_absolute_slash_unc_or_drive(run_dir))
    return std::unexpected(
        AppError::Invalid{fmt::format("path `{}` must be absolute", root.empty() ? "" : run_dir)});
  KAVO_TRY(ports_.fs->create_dir_all(run_dir));
  launch.run_dir = std::move(run_dir);
  return {};
}

AppResult<void> LaunchAgent::inject_context(Launch& launch) const {
  if (!launch.spec.context_injection) return {};
  if (const auto* env =
          std::get_if<domain::ContextInjectionPlan::Env>(&launch.spec.context_injection->value)) {
    launch.spec.env.emplace_back(
        env->name, join_root(launch.in.project.root.text(), ".kavoi/" + launch.agent.context_path));
  }
  return {};
}

AppResult<void> LaunchAgent::wire_and_project(Launch& launch) const {
  launch.spec.sandbox =
      domain::compile_sandbox_plan(launch.permissions, launch.in.project.root.text());
  return {};
}

}  // namespace kavo::application
