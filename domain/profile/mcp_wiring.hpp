// The declaration of the system's MCP server ("kavo") that agent CLIs read
// from their own configuration: a `.mcp.json` document and a
// `[mcp_servers.kavo]` TOML table. Both texts are laid out by hand, to the
// character, so that a rewritten file compares equal to the one before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/profile/context.hpp"

namespace kavo::domain {

struct McpServerWiring {
  std::string command;
  std::vector<std::string> args;
  McpTransport transport = McpTransport::Stdio;

  std::string to_mcp_json() const;
  std::string to_config_toml() const;

  friend bool operator==(const McpServerWiring&, const McpServerWiring&) = default;
};

// Where an agent's MCP bridge connects: the application's own executable,
// the project's MCP socket, the project id as 32 lower-case hexadecimal
// digits and the launched agent's hyphenated id.
struct McpRuntime {
  std::string executable;
  std::string endpoint;
  std::string project;
  std::string requester;

  friend bool operator==(const McpRuntime&, const McpRuntime&) = default;
};

// The runtime's executable with "mcp-server --endpoint E --project P
// --requester R"; without a runtime, "kavo mcp-server". The transport is
// only written beside the command, and only in the JSON declaration.
McpServerWiring mcp_server_wiring(McpTransport transport, const std::optional<McpRuntime>& runtime);

// `text` as a JSON string literal, quotes included. Control characters are
// escaped (\n, \r, \t, else \u00xx); everything else is copied as UTF-8.
std::string json_string(std::string_view text);

}  // namespace kavo::domain
