// The agents' ticket and sprint tools: their catalogue entries, the name
// test that routes a call to the ticket tool provider, the error those
// tools answer (a short fixed code and a message; shown as "code: message",
// sent to the agent as the object {code, message}), and the provider
// interface that executes them.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_formatter.hpp"
#include "infrastructure/orchestrator/mcp/tool_def.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace kavo::domain {
struct Project;
}

namespace kavo::infrastructure {

struct TicketToolError {
  std::string code;
  std::string message;

  static TicketToolError create(std::string_view code, std::string_view message);

  std::string to_string() const;
  json::Value to_value() const;

  friend bool operator==(const TicketToolError&, const TicketToolError&) = default;
};

KAVO_JSON_CODEC(TicketToolError);

// Executes ticket and sprint tools for the MCP server and the chat tool
// invoker. Called from several threads at once; a call may block.
class TicketToolProvider {
 public:
  virtual ~TicketToolProvider() = default;
  // `requester` is the caller's text (an agent id, a ticket assistant's
  // name, or empty); `tool` passes tickets::is_ticket_tool; `arguments` is
  // the call's value as received (an empty object when it had none).
  virtual std::expected<json::Value, TicketToolError> handle_ticket_tool(
      const domain::Project& project, std::string_view requester, std::string_view tool,
      json::Value arguments) = 0;
};

namespace tickets {

// The 11 ticket and sprint tools, in catalogue order; built afresh.
std::vector<ToolDef> catalogue();
// Exact, case-sensitive match of a whole catalogue name.
bool is_ticket_tool(std::string_view name);

}  // namespace tickets

}  // namespace kavo::infrastructure

template <>
struct fmt::formatter<kavo::infrastructure::TicketToolError> : kavo::TextFormatter {
  auto format(const kavo::infrastructure::TicketToolError& e, fmt::format_context& ctx) const {
    return write(e.to_string(), ctx);
  }
};
