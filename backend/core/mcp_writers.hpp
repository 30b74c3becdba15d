// The agent-CLI MCP configuration of a run folder: the "kavo" member of a
// JSON declaration's `mcpServers` (Claude-like agents) and the
// `[mcp_servers.kavo]` table with trust entries of a Codex TOML file. Pure
// builders and merges, plus `write_atomically`, through which every
// agent-CLI file the core writes goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/profile/agent_profile.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "json/value.hpp"

namespace kavo::backend::core {

// {args, command, transport} for the profile's transport and the runtime.
json::Value mcp_server_entry(const domain::AgentProfile& profile,
                             const domain::McpRuntime& runtime);

// {"mcpServers": {"kavo": entry}}.
json::Value wrap_kavo_mcp_server(json::Value entry);

// None when `mcpServers.kavo` already equals the entry; else the whole
// new document (the wrapped entry alone when the text is not an object).
std::optional<json::Value> merge_mcp_json(std::string_view text, const json::Value& entry);

// The five-line `[mcp_servers.kavo]` table.
std::string mcp_server_entry_toml(const domain::AgentProfile& profile,
                                  const domain::McpRuntime& runtime);

// The file's new text: the first `[mcp_servers.kavo]` table replaced in
// place by `entry` (every other one dropped) or appended, then trust
// entries for the run folder and the project root.
std::string codex_config_toml_for_migration(const std::optional<std::string_view>& existing,
                                            std::string_view entry, std::string_view run_dir,
                                            std::string_view project_root);

// `text` unchanged when a line already is the path's trust header (or the
// path is empty); else with the header and `trust_level = "trusted"`
// appended after a blank line.
std::string ensure_codex_project_trust(std::string_view text, std::string_view path);

// The pretty JSON form and one "\n".
std::string json_file_text(const json::Value& value);

// Writes a hidden sibling "." + name + "." + uuid + ".tmp", flushes it and
// renames it over `path`: a link at the path is replaced, never written
// through. Missing parent folders are created. A failed write or rename
// may leave the temporary file. In a project's own `.kavoi/` (a run
// folder) no link is followed at all, and a link at the path is refused.
std::error_code write_atomically(std::string_view path, std::string_view bytes);

}  // namespace kavo::backend::core
