// The end of a launch before the start: the sandbox plan of the child and
// the policy a structured Codex session is started with (its sandbox mode,
// writable roots and network access).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::domain {
class FileSystem;
}  // namespace kavo::domain

namespace kavo::application {

// The value of `name` the child sees in `env`: the last pair of that name.
std::optional<std::string> env_value(const domain::EnvPairs& env, std::string_view name);

// Replaces the SpawnSpec's sandbox plan with the one compiled from the
// permissions (none without permissions).
void apply_sandbox_plan(domain::SpawnSpec& spec,
                        const std::optional<domain::EffectivePermissions>& permissions,
                        std::string_view project_root);

// Confines the spawn's plan to the agent (domain::confine_agent) when it
// restricts anything: its request folders under `.kavoi/requests/` (its id,
// and its name when that is a plain folder name) and its temporary folder
// `<run folder>/tmp` are made and written, its run folder read, and the
// temporary folder becomes the child's TMPDIR. The homes the spawn's
// environment points the CLI at inside its run folder (HOME, the XDG homes,
// CODEX_HOME, the profile's MCP home variable) are made and written; for a
// Claude Code profile, the child's ~/.claude is substituted by a folder of
// its own (claude_state_dir, made and written) in which only the user's
// setup is bound back, read-only, and its own transcript folder in
// `projects`, writable; and ~/.claude.json by its own copy
// (claude_json_copy, made by trust_claude_folder_before_launch). The user's
// programs are kept from it (`user_programs`). A plan that restricts
// nothing, or none, is left as it is.
AppResult<void> confine_to_quarters(domain::SpawnSpec& spec, std::string_view project_root,
                                    domain::AgentId agent, std::string_view agent_name,
                                    domain::FileSystem& fs,
                                    const domain::AgentProfile* profile = nullptr);

// What a confined agent is kept from, by this process's environment: the
// runtime folder it was given ($XDG_RUNTIME_DIR, else the system's for the
// user) beside /tmp and /var/tmp, and the start files in the home it was
// given ($HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME), not the child's.
domain::UserPrograms user_programs();

// Whether the profile starts Claude Code.
bool runs_claude_code(const domain::AgentProfile& profile);

// The agent's own ~/.claude and ~/.claude.json in its run folder.
std::string claude_state_dir(std::string_view run_dir);
std::string claude_json_copy(std::string_view run_dir);

// Whether the launch confines its agent: its plan restricts something and
// the kernel lets the launch's enforcer apply a plan
// (`SandboxEnforcer::available`), so that the launch does not report it
// `SandboxNotEnforced`.
bool confinement_applies(const std::optional<domain::EffectivePermissions>& permissions,
                         std::string_view project_root, bool confinement_available);

// Only for a Codex structured adapter whose projector is Codex:
// "workspace-write" (the project root writable, when not empty) unless
// the fallback posture is `deny` ("read-only", nothing writable); the
// network reachable exactly when the wanted policy is `allow`. Where the
// launch confines the agent (confinement_applies), Codex relies on it:
// "danger-full-access", or, with the network off, only the network switch
// of its own sandbox (`network_only_sandbox`).
std::optional<domain::StructuredProviderLaunchPolicy> build_structured_launch_policy(
    const domain::AgentProfile& profile,
    const std::optional<domain::EffectivePermissions>& permissions,
    std::optional<domain::NetworkPolicy> network, std::string_view project_root,
    bool confinement_available = true);

}  // namespace kavo::application
