// The MCP configuration step of a launch: tells the agent's program how to
// start the application's `mcp-server` bridge, as its profile's MCP
// capability says: a `.mcp.json`-style declaration file, a Codex
// `config.toml` table with trust entries, an OpenCode configuration
// (opencode_config.hpp), a flag or an environment variable naming the run
// folder.
//
// The files are best effort: a failed write leaves the launch going. A
// launch without an MCP runtime never replaces an existing file, so a
// declaration written with a runtime survives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "domain/permission/permission.hpp"
#include "domain/ports/forward.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/profile/mcp_wiring.hpp"

namespace kavo::domain {
class FileSystem;
class SecretStore;
}  // namespace kavo::domain

namespace kavo::application {

// The settings Claude Code takes with `--settings`: they approve the
// "kavo" server of the run folder's `.mcp.json`.
inline constexpr std::string_view kClaudeMcpApproval = R"({"enabledMcpjsonServers":["kavo"]})";

// The `.mcp.json` text declaring the "kavo" server.
std::string mcp_server_declaration(domain::McpTransport transport,
                                   const std::optional<domain::McpRuntime>& runtime);

// What the step reads besides the profile.
struct McpConfigInputs {
  std::string_view run_dir;
  // As stored in the project record.
  std::string_view project_root;
  const std::optional<domain::McpRuntime>& runtime;
  const std::optional<domain::EffectivePermissions>& permissions;
  domain::FileSystem& fs;
  // Null when the launch has none.
  domain::SecretStore* secrets = nullptr;
};

// Appends to the SpawnSpec's arguments and environment and writes the files. A
// file's folder inside the run folder is created first (failure ignored).
// A Claude Code profile with a declaration file also gets
// `--settings <kClaudeMcpApproval>`.
// For the Codex file only a missing file counts as absent: another read
// failure leaves the file as it is (the home variable is still set), and
// a file that is not UTF-8 is replaced. Fails only for the OpenCode cloud
// key.
AppResult<void> apply_mcp_config(const domain::AgentProfile& profile, const McpConfigInputs& in,
                                 domain::SpawnSpec& spec);

}  // namespace kavo::application
