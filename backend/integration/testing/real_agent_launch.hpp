// For the tests that hand a launch's run folder to the real agent programs:
// the run folder, invocation and environment the launch gives an agent of
// a reference profile, made by the launch's own steps, and the programs
// run over them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/agent/catalogue.hpp"
#include "application/agent/lifecycle/convention_file.hpp"
#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "domain/permission/permission.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/testing/agent_clis.hpp"

namespace kavo::application::testing {

// The reference profile stored under `key` ("claude", "codex" or the
// OpenCode seed), as the first-run wizard saves it.
inline domain::AgentProfile reference_profile(std::string_view key) {
  for (auto& p : reference_profiles())
    if (p.id == reference_profile_id(key)) return p;
  ADD_FAILURE() << "no reference profile " << key;
  return {};
}

// The run folder of `agent` under `root` with the files of a launch (the
// convention file, the MCP wiring, the permission projection), and the
// program's invocation there: what `LaunchAgent` starts, before its sandbox.
inline domain::SpawnSpec prepare_real_launch(
    const domain::AgentProfile& profile, const std::string& root, domain::AgentId agent,
    const std::optional<domain::McpRuntime>& runtime,
    const std::optional<domain::EffectivePermissions>& perms) {
  infrastructure::LocalFileSystem fs;
  const std::string run = agent_run_dir(root, agent)->text();
  EXPECT_TRUE(fs.create_dir_all(run));
  infrastructure::CliAgentRuntime programs(std::make_shared<infrastructure::LocalProcessSpawner>());
  domain::PreparedContext context;
  context.file_name = root + "/.kavoi/agents/agent.md";
  auto spec = programs.prepare_invocation(profile, context, run,
                                          domain::SessionPlan{domain::SessionPlan::Fresh{}});
  EXPECT_TRUE(spec) << spec.error().message();
  if (!spec) return {};
  ConventionFileInputs injected;
  injected.project_root = root;
  injected.agent_context = "# Agent\n";
  injected.mcp = profile.mcp.has_value();
  EXPECT_TRUE(apply_injection(*spec, fs, "agents/agent.md", injected));
  EXPECT_TRUE(
      apply_mcp_config(profile, McpConfigInputs{run, root, runtime, perms, fs, nullptr}, *spec));
  const auto registry = PermissionProjectorRegistry::create()
                            .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
                            .with(std::make_shared<infrastructure::CodexPermissionProjector>());
  EXPECT_TRUE(apply_permission_projection(
      &registry, profile, ProjectionInputs{root, run, perms, domain::NetworkPolicy::Deny, fs},
      *spec));
  return *spec;
}

// The launch's invocation with `words` in place of the program's own start:
// the same program, arguments before `words`, folder and environment. A
// program from the pinned set is used by its full path.
inline domain::SpawnSpec real_program_run(domain::SpawnSpec spec, std::vector<std::string> words,
                                          const std::string& home) {
  if (auto path = infrastructure::testing::real_agent_cli(spec.program)) spec.program = *path;
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  // A home of the test's own: nothing of the user's is read or written. The
  // launch's own home (OpenCode's) stays.
  bool has_home = false;
  for (const auto& [name, value] : spec.env) has_home = has_home || name == "HOME";
  if (!has_home) spec.env.emplace_back("HOME", home);
  spec.sandbox.reset();
  return spec;
}

// Both outputs of a run of at most two minutes, or why there are none.
struct ProgramRun {
  std::optional<int> code;
  std::string out;
  std::string err;
};

inline ProgramRun run_program(const domain::SpawnSpec& spec) {
  infrastructure::LocalProcessSpawner spawner;
  auto run = spawner.run_with_deadline(spec, std::chrono::minutes(2));
  if (!run) return {std::nullopt, {}, run.error().message()};
  if (!run->has_value()) return {std::nullopt, {}, spec.program + " did not end"};
  const auto& o = **run;
  return {o.status.code, std::string(o.stdout_bytes.begin(), o.stdout_bytes.end()),
          std::string(o.stderr_bytes.begin(), o.stderr_bytes.end())};
}

// Why the tests cannot run the pinned programs; none when all are there.
inline std::optional<std::string> real_agent_clis_missing() {
  for (const char* cli : {"claude", "codex", "opencode"})
    if (!infrastructure::testing::real_agent_cli(cli))
      return infrastructure::testing::agent_clis_missing_reason();
  return std::nullopt;
}

}  // namespace kavo::application::testing
