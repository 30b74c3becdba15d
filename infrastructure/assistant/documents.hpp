// The configuration documents that the ticket assistant's preparation
// writes for agent programs into its working folder: the MCP server entry,
// a Codex-style TOML configuration with the MCP table and project trust
// entries, and the two OpenCode configurations. Pure functions: texts and
// records in, a text or a JSON value out.
//
// These are the assistant's own documents; the agent launch writes its own
// configuration elsewhere and by its own rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/permission/permission.hpp"
#include "domain/profile/context.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/profile/provider.hpp"
#include "domain/profile/settings.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure::assistant {

// What an agent's MCP bridge needs to reach this application's MCP server.
struct McpRuntime {
  std::string executable;
  // The project's MCP socket path.
  std::string endpoint;
  std::string project_id;
  std::string requester;

  friend bool operator==(const McpRuntime&, const McpRuntime&) = default;
};

inline constexpr std::string_view kMcpTableHeader = "[mcp_servers.kavo]";
inline constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";
inline constexpr std::uint64_t kDefaultOpenCodeMcpTimeoutMs = 14'400'000;

// KAVO_OPENCODE_MCP_TIMEOUT_MS, trimmed, as an unsigned decimal with an
// optional "+"; 4 hours when unset, unreadable or 0. Read at each call.
std::uint64_t resolve_opencode_mcp_timeout_ms();

// The runtime's executable with "mcp-server --endpoint E --project P
// --requester R"; without a runtime, "kavo mcp-server".
domain::McpServerWiring mcp_server_wiring(domain::McpTransport transport,
                                          const std::optional<McpRuntime>& runtime);

// The existing text (none: empty) with every `[mcp_servers.kavo]` table
// replaced by `mcp_table` at the place of the first one (appended after one
// empty line when there is none), then trust entries for `working_dir` and
// `project_root`. Line ends become "\n"; the text ends with one.
std::string codex_config_toml(const std::optional<std::string>& existing,
                              std::string_view mcp_table, std::string_view working_dir,
                              std::string_view project_root);

// `text` with a `[projects."<folder>"]` entry of trust level "trusted"
// appended, unless a line already is that header; an empty folder adds
// nothing.
std::string ensure_codex_project_trust(std::string_view text, std::string_view folder);

// Keys sorted byte-wise at every level ("$schema" first).
json::Value opencode_config_json(const domain::OpenCodeConfig& config,
                                 std::string_view project_root,
                                 const std::optional<McpRuntime>& runtime,
                                 const std::optional<domain::EffectivePermissions>& permissions);
json::Value opencode_provider_config_json(
    const domain::OpenCodeProviderConfig& config, std::string_view api_key,
    std::string_view project_root, const std::optional<McpRuntime>& runtime,
    const std::optional<domain::EffectivePermissions>& permissions);

}  // namespace kavo::infrastructure::assistant
