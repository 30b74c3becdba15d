// For the tests that hand a launch's run folder to the real agent programs:
// the run folder, invocation and environment the launch gives an agent of
// a reference profile, made by the launch's own steps, and the programs
// run over them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "application/agent/catalogue.hpp"
#include "application/agent/lifecycle/claude_trust.hpp"
#include "application/agent/lifecycle/codex_daemon.hpp"
#include "application/agent/lifecycle/convention_file.hpp"
#include "application/agent/lifecycle/launch_policy.hpp"
#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/sandbox/program.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/temp_dir.hpp"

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

// A home of the test's own: nothing of the user's is read or written. The
// launch's own home (OpenCode's) stays.
inline void give_home(domain::SpawnSpec& spec, const std::string& home) {
  bool has_home = false;
  for (const auto& [name, value] : spec.env) has_home = has_home || name == "HOME";
  if (!has_home) spec.env.emplace_back("HOME", home);
}

// The launch's invocation with `words` in place of the program's own start:
// the same program, arguments before `words`, folder and environment. A
// program from the pinned set is used by its full path.
inline domain::SpawnSpec real_program_run(domain::SpawnSpec spec, std::vector<std::string> words,
                                          const std::string& home) {
  if (auto path = infrastructure::testing::real_agent_cli(spec.program)) spec.program = *path;
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  give_home(spec, home);
  spec.sandbox.reset();
  return spec;
}

// What a launch does after the run folder's files to confine its agent, in
// its order (LaunchAgent::wire_and_project), over a launch given a home
// (give_home). The agent's private folders are this process's temporary
// folders and runtime folder, as a launch takes Kavo's.
inline void confine_real_launch(domain::SpawnSpec& spec, const domain::AgentProfile& profile,
                                const std::string& root, domain::AgentId agent,
                                const std::optional<domain::McpRuntime>& runtime,
                                const std::optional<domain::EffectivePermissions>& perms) {
  infrastructure::LocalFileSystem fs;
  apply_sandbox_plan(spec, perms, root);
  const auto confined = confine_to_quarters(spec, root, agent, {}, fs, &profile);
  EXPECT_TRUE(confined) << confined.error().message();
  if (spec.sandbox && runtime) domain::reach_socket(*spec.sandbox, runtime->endpoint);
  trust_claude_folder_before_launch(spec, profile, root, fs);
  grant_codex_daemon_folder(spec, profile);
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

// What Codex's MCP client makes of each server it is configured with, one
// line per server as `claude mcp list` shows them, from its app server
// started as `spec` starts Codex: `codex mcp list` tells only whether a
// server is enabled. The helper is handed to the system's Node as text, for
// an agent that reads little cannot read its file, under the plan Codex
// itself would run under.
inline domain::SpawnSpec codex_mcp_status(domain::SpawnSpec spec) {
  const std::string codex = spec.program;
  if (spec.sandbox) {
    const char* own = std::getenv("PATH");
    const std::string search =
        env_value(spec.env, "PATH").value_or(own != nullptr ? std::string(own) : std::string());
    spec.sandbox = infrastructure::with_program(*spec.sandbox, codex, search);
  }
  std::vector<std::string> args = {
      "-e",
      infrastructure::testing::slurp(std::string(KAVO_INTEGRATION_TESTDATA_DIR) +
                                     "/codex_mcp_status.js"),
      "--", codex};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  spec.program = "node";
  spec.args = std::move(args);
  return spec;
}

// The line a launch's child is started by, plan included.
inline infrastructure::SpawnLine spawn_line(const domain::SpawnSpec& spec) {
  infrastructure::SpawnLine line;
  line.program = spec.program;
  line.args = spec.args;
  line.cwd = spec.cwd;
  line.env = spec.env;
  line.sandbox = spec.sandbox;
  return line;
}

// Both outputs of `spec` run to its end, confined by its plan as a launch's
// child is, and registered while it runs as a headless turn's child is when
// `registration` is given; stopped after two minutes.
inline ProgramRun run_confined(
    const domain::SpawnSpec& spec,
    std::optional<infrastructure::ChildRegistration> registration = std::nullopt) {
  infrastructure::SpawnLine line = spawn_line(spec);
  line.registration = std::move(registration);
  std::stop_source deadline;
  infrastructure::ChildOptions options;
  options.null_stdin = true;
  options.keep_stderr = true;
  options.stop = deadline.get_token();
  // Woken only by the run's end, through its stop token.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread timer([&](std::stop_token done) {
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, done, std::chrono::minutes(2), [] { return false; }) &&
        !done.stop_requested())
      deadline.request_stop();
  });
  auto ran = infrastructure::run_child(line, options, infrastructure::default_enforcer());
  timer.request_stop();
  timer.join();
  if (!ran) return {std::nullopt, {}, spec.program + ": " + ran.error().message()};
  std::string out;
  for (const std::string& l : ran->lines) out += l + "\n";
  return {ran->status.code, out, ran->stderr_text};
}

// Why the tests cannot run the pinned programs; none when all are there.
inline std::optional<std::string> real_agent_clis_missing() {
  for (const char* cli : {"claude", "codex", "opencode"})
    if (!infrastructure::testing::real_agent_cli(cli))
      return infrastructure::testing::agent_clis_missing_reason();
  return std::nullopt;
}

}  // namespace kavo::application::testing
