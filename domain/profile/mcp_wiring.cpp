#include "domain/profile/mcp_wiring.hpp"

#include <fmt/core.h>

#include "base/quote.hpp"

namespace kavo::domain {

std::string json_string(std::string_view text) { return json_quoted(text); }

McpServerWiring mcp_server_wiring(McpTransport transport,
                                  const std::optional<McpRuntime>& runtime) {
  if (!runtime) return {"kavo", {"mcp-server"}, transport};
  return {runtime->executable,
          {"mcp-server", "--endpoint", runtime->endpoint, "--project", runtime->project,
           "--requester", runtime->requester},
          transport};
}

std::string McpServerWiring::to_mcp_json() const {
  std::string block;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) block += ',';
    block += "\n        ";
    block += json_string(args[i]);
  }
  if (!args.empty()) block += "\n      ";
  return fmt::format(
      "{{\n"
      "  \"mcpServers\": {{\n"
      "    \"kavo\": {{\n"
      "      \"command\": {},\n"
      "      \"args\": [{}],\n"
      "      \"transport\": \"{}\"\n"
      "    }}\n"
      "  }}\n"
      "}}\n",
      json_string(command), block, transport_word(transport));
}

// Codex knows no transport key (it warns "`mcp_servers.kavo.transport` is
// ignored" on every start): a table with a command is a stdio server to it.
std::string McpServerWiring::to_config_toml() const {
  std::string list;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ", ";
    list += toml_quoted(args[i]);
  }
  return fmt::format(
      "[mcp_servers.kavo]\n"
      "command = {}\n"
      "args = [{}]\n"
      "default_tools_approval_mode = \"approve\"\n"
      "tool_timeout_sec = 86400\n",
      toml_quoted(command), list);
}

}  // namespace kavo::domain
