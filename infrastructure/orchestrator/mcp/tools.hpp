// The catalogue of the 30 `kavo_*` tools that running agents are offered
// (the 14 agent tools, then the ticket and template tools), their
// read-only classification, and the mapping of an agent tool call onto
// the orchestrator command it stands for.
//
//   auto command = map_tool_call("kavo_ask_agent", arguments, requester);
//   // OrchestratorCommand::AgentMessage, or a ToolMapError to show the agent
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/work/orchestrator_request.hpp"
#include "infrastructure/orchestrator/mcp/tool_def.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

// All 30 tools in catalogue order; built afresh on each call.
std::vector<ToolDef> catalogue();
// The 11 read-only names, then the 19 that act or write.
std::vector<std::string_view> classified_tool_names();

bool is_ticket_tool(std::string_view name);
bool is_template_tool(std::string_view name);

struct ToolMapError {
  struct Validation {
    static constexpr std::string_view kText = "{}";
    domain::OrchestratorError error;
  };
  struct UnknownTool {
    static constexpr std::string_view kText = "unknown tool: {}";
    std::string name;
  };
  struct InvalidArguments {
    static constexpr std::string_view kText = "tool `{}` arguments must be a JSON object";
    std::string name;
  };
  KAVO_ERROR_ENUM(ToolMapError, Validation, UnknownTool, InvalidArguments);
};

// Fills the request that the tool stands for from the arguments (strings
// only; other JSON types count as absent) and validates it, so that tool
// calls and request files meet the same rules and texts. Pure.
Result<domain::OrchestratorCommand, ToolMapError> map_tool_call(std::string_view name,
                                                                const json::Value& arguments,
                                                                std::string_view requester);

// The tool a command stands for, whichever door brought it; none for
// `agent.reply`, which only a request file sends: it answers the
// requester's own pending turn and needs no tool.
std::optional<std::string_view> tool_of(const domain::OrchestratorCommand& command);

}  // namespace kavo::infrastructure
