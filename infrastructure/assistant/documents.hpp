// The configuration documents that the ticket assistant's preparation
// writes for agent programs into its working folder: the MCP server entry,
// a Codex-style TOML configuration with the MCP table and project trust
// entries (the OpenCode documents and the MCP wiring are the profile
// model's). Pure functions: texts and records in, a text out.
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
#include "domain/profile/opencode_documents.hpp"
#include "domain/profile/provider.hpp"
#include "domain/profile/settings.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure::assistant {

using McpRuntime = domain::McpRuntime;

inline constexpr std::string_view kMcpTableHeader = "[mcp_servers.kavo]";

// KAVO_OPENCODE_MCP_TIMEOUT_MS as parse_opencode_mcp_timeout_ms reads it;
// read at each call.
std::uint64_t resolve_opencode_mcp_timeout_ms();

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

}  // namespace kavo::infrastructure::assistant
