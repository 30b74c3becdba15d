// Which `kavo_*` MCP tools each agent of a project may call: the project
// default and per-agent policies of `.kavoi/mcp-tool-permissions.json`,
// checked against the names of the tool catalogue, and the catalogue's
// names themselves.
//
//   auto doc = json::read<ProjectMcpToolPermissions>(text);
//   KAVO_TRY(doc->validate(all_mcp_tool_names()));
//   McpToolPolicy p = KAVO_TRY(doc->effective_policy(agent, read_only_mcp_tool_names(),
//                                                    all_mcp_tool_names()));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/text_formatter.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct ClassifiedToolName {
  std::string_view name;
  bool read_only = false;
};

// The tools of the MCP catalogue in catalogue order; the read-only ones first.
inline constexpr std::array<ClassifiedToolName, 30> classified_tool_names = {{
    {"kavo_list_agents", true},           {"kavo_context_read", true},
    {"kavo_memory_read", true},           {"kavo_skill_read", true},
    {"kavo_workstate_read", true},        {"kavo_ticket_read", true},
    {"kavo_ticket_list", true},           {"kavo_ticket_read_carnet", true},
    {"kavo_sprint_list", true},           {"kavo_template_list", true},
    {"kavo_template_read", true},         {"kavo_ask_agent", false},
    {"kavo_run_in_background", false},    {"kavo_launch_agent", false},
    {"kavo_stop_agent", false},           {"kavo_update_context", false},
    {"kavo_context_propose", false},      {"kavo_memory_write", false},
    {"kavo_workstate_set", false},        {"kavo_create_skill", false},
    {"kavo_ticket_create", false},        {"kavo_ticket_update", false},
    {"kavo_ticket_update_status", false}, {"kavo_ticket_update_priority", false},
    {"kavo_ticket_update_carnet", false}, {"kavo_ticket_link", false},
    {"kavo_ticket_unlink", false},        {"kavo_template_create", false},
    {"kavo_template_update", false},      {"kavo_template_delete", false},
}};

// What every caller passes as the known tool names: all 30, in order.
std::span<const std::string> all_mcp_tool_names();
// What every caller passes as the read-only tool names: the first 11.
std::span<const std::string> read_only_mcp_tool_names();

// An agent id printed as its hyphenated text.
struct ShownAgentId {
  AgentId id;
  friend bool operator==(ShownAgentId, ShownAgentId) = default;
};

struct McpToolPermissionError {
  struct UnsupportedVersion {
    static constexpr std::string_view kText = "unsupported MCP tool permissions version: {}";
    std::uint32_t version = 0;
  };
  struct EmptyToolName {
    static constexpr std::string_view kText = "MCP tool name cannot be empty";
  };
  struct UnknownTool {
    static constexpr std::string_view kText = "unknown MCP tool: {}";
    std::string name;
  };
  struct DuplicateTool {
    static constexpr std::string_view kText = "duplicate MCP tool: {}";
    std::string name;
  };
  struct DuplicateAgentOverride {
    static constexpr std::string_view kText = "duplicate MCP tool policy override for agent {}";
    ShownAgentId agent;
  };
  KAVO_ERROR_ENUM(McpToolPermissionError, UnsupportedVersion, EmptyToolName, UnknownTool,
                  DuplicateTool, DuplicateAgentOverride);
};

template <class T>
using McpToolResult = Result<T, McpToolPermissionError>;

// The tools an agent may call: exactly those listed, compared byte for byte.
struct McpToolPolicy {
  std::vector<std::string> allowed_tools;

  // The list kept exactly as given, once every name is known, non-empty and
  // listed once.
  static McpToolResult<McpToolPolicy> create(std::vector<std::string> allowed_tools,
                                             std::span<const std::string> known_tools);
  // The catalogue's read-only tools, in the order given.
  static McpToolResult<McpToolPolicy> read_only(std::span<const std::string> read_only_tools,
                                                std::span<const std::string> known_tools);

  McpToolResult<void> validate(std::span<const std::string> known_tools) const;
  bool permits(std::string_view tool) const;

  friend bool operator==(const McpToolPolicy&, const McpToolPolicy&) = default;
};

struct AgentMcpToolPolicyOverride {
  AgentId agent_id;
  McpToolPolicy policy;
  friend bool operator==(const AgentMcpToolPolicyOverride&,
                         const AgentMcpToolPolicyOverride&) = default;
};

struct ProjectMcpToolPermissions {
  std::uint32_t version = 1;
  std::optional<McpToolPolicy> project_default;
  std::vector<AgentMcpToolPolicyOverride> agents;

  // Version 1, every policy valid, at most one override per agent. Reading
  // checks only the shape; the store runs this after reading and before
  // writing.
  McpToolResult<void> validate(std::span<const std::string> known_tools) const;
  // The agent's override, else the project default, else the read-only
  // policy; a copy. Any invalid entry of the document fails every lookup.
  McpToolResult<McpToolPolicy> effective_policy(AgentId agent,
                                                std::span<const std::string> read_only_tools,
                                                std::span<const std::string> known_tools) const;

  friend bool operator==(const ProjectMcpToolPermissions&,
                         const ProjectMcpToolPermissions&) = default;
};

KAVO_JSON_CODEC(McpToolPolicy);
KAVO_JSON_CODEC(AgentMcpToolPolicyOverride);
KAVO_JSON_CODEC(ProjectMcpToolPermissions);

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::ShownAgentId> : kavo::TextFormatter {
  auto format(const kavo::domain::ShownAgentId& a, fmt::format_context& ctx) const {
    return write(a.id.to_string(), ctx);
  }
};
