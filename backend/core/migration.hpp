// Brings the agent-CLI files of a project's existing run folders in line
// with the running program: a Claude-like agent's `.claude/
// settings.local.json` and JSON MCP declaration, a Codex-like agent's TOML
// configuration. Run when a project opens and before every launch. Files
// already up to date are not written. The migration runs unsandboxed, so a
// profile target that could leave the run folder, or a link met below the
// run folder on the way to a file, makes it skip the agent.
#pragma once

#include <functional>
#include <optional>

#include "application/agent/lifecycle.hpp"
#include "application/agent/usecases.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"

namespace kavo::backend::core {

enum class RuntimeClass { None, Claude, Codex };

bool is_claude_mcp_profile(const domain::AgentProfile& profile);
bool is_codex_mcp_profile(const domain::AgentProfile& profile);
RuntimeClass runtime_class(const domain::AgentProfile& profile);

// The MCP runtime of one agent's launch, or none when the executable path
// is unknown.
using RuntimeFor =
    std::function<std::optional<domain::McpRuntime>(const domain::Project&, domain::AgentId)>;

// Never fails: every error is dropped where it occurs (a failed listing
// ends the whole run, any other failure only its agent's).
void migrate_run_dirs(const domain::Project& project, application::ListAgents& agents,
                      application::ListProfiles& profiles, const RuntimeFor& runtime_for);

}  // namespace kavo::backend::core
