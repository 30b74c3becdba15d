#include "domain/permission/mcp_tool_permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

AgentId agent(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return AgentId::from_uuid(Uuid(b));
}

const auto kKnown = all_mcp_tool_names();
const auto kReadOnly = read_only_mcp_tool_names();

// "" when valid, else the error's message.
std::string refusal(const McpToolResult<void>& r) { return r ? "" : r.error().message(); }

TEST(McpToolCatalogue, ThirtyToolsReadOnlyFirst) {
  ASSERT_EQ(kKnown.size(), 30u);
  ASSERT_EQ(kReadOnly.size(), 11u);
  for (std::size_t i = 0; i < kReadOnly.size(); ++i) EXPECT_EQ(kReadOnly[i], kKnown[i]);
  EXPECT_EQ(kKnown[11], "kavo_ask_agent");
  EXPECT_EQ(kKnown[29], "kavo_template_delete");
}

TEST(McpToolPolicy, Validation) {
  struct Case {
    std::vector<std::string> names;
    std::string refusal;
  };
  const Case cases[] = {
      {{}, ""},
      {{"kavo_ask_agent", "kavo_list_agents"}, ""},
      {{"kavo_ask_agent", ""}, "MCP tool name cannot be empty"},
      {{"kavo_ask_agent", "kavo_ask_agent"}, "duplicate MCP tool: kavo_ask_agent"},
      {{"kavo_nope", ""}, "unknown MCP tool: kavo_nope"},
      {{"kavo_ask_agent "}, "unknown MCP tool: kavo_ask_agent "},
      {{"  "}, "unknown MCP tool:   "},
      {{"KAVO_ASK_AGENT"}, "unknown MCP tool: KAVO_ASK_AGENT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(McpToolPolicy{c.names}.validate(kKnown)), c.refusal);
    const auto made = McpToolPolicy::create(c.names, kKnown);
    EXPECT_EQ(made ? "" : made.error().message(), c.refusal);
    if (made) {
      EXPECT_EQ(made->allowed_tools, c.names);
    }
  }
  EXPECT_EQ(McpToolPolicy::create({"kavo_ask_agent"}, {}).error(),
            McpToolPermissionError(McpToolPermissionError::UnknownTool{"kavo_ask_agent"}));
  const McpToolPolicy p{{"kavo_list_agents"}};
  EXPECT_TRUE(p.permits("kavo_list_agents"));
  EXPECT_FALSE(p.permits("KAVO_LIST_AGENTS"));
  EXPECT_FALSE(McpToolPolicy{}.permits("kavo_list_agents"));
}

TEST(ProjectMcpToolPermissions, ValidationAndEffectivePolicy) {
  const McpToolPolicy ask{{"kavo_ask_agent"}}, none{}, bad{{"kavo_nope"}};
  ProjectMcpToolPermissions doc;
  EXPECT_EQ(doc.effective_policy(agent(1), kReadOnly, kKnown)->allowed_tools,
            std::vector<std::string>(kReadOnly.begin(), kReadOnly.end()));

  doc.project_default = ask;
  doc.agents = {{agent(1), none}};
  EXPECT_EQ(doc.effective_policy(agent(1), kReadOnly, kKnown), none);
  EXPECT_EQ(doc.effective_policy(agent(2), kReadOnly, kKnown), ask);

  // One bad entry fails every agent's lookup.
  doc.agents.push_back({agent(2), bad});
  EXPECT_EQ(doc.effective_policy(agent(1), kReadOnly, kKnown).error().message(),
            "unknown MCP tool: kavo_nope");

  doc.agents = {{agent(1), ask}, {agent(1), bad}};
  EXPECT_EQ(refusal(doc.validate(kKnown)),
            "duplicate MCP tool policy override for agent 00000000-0000-0000-0000-000000000001");
  doc.agents.clear();
  doc.project_default = McpToolPolicy{{""}};
  EXPECT_EQ(refusal(doc.validate(kKnown)), "MCP tool name cannot be empty");
  doc.project_default.reset();
  doc.version = 2;
  EXPECT_EQ(doc.validate(kKnown).error(),
            McpToolPermissionError(McpToolPermissionError::UnsupportedVersion{2}));
  EXPECT_EQ(refusal(doc.validate(kKnown)), "unsupported MCP tool permissions version: 2");
}

TEST(ProjectMcpToolPermissions, Json) {
  EXPECT_EQ(json::write(ProjectMcpToolPermissions{}),
            "{\n  \"version\": 1,\n  \"projectDefault\": null,\n  \"agents\": []\n}");
  ProjectMcpToolPermissions doc;
  doc.project_default = McpToolPolicy{};
  doc.agents = {{agent(1), McpToolPolicy{{"kavo_ask_agent"}}}};
  const std::string text =
      R"({"version":1,"projectDefault":{"allowedTools":[]},"agents":[{"agentId":)"
      R"("00000000-0000-0000-0000-000000000001","policy":{"allowedTools":["kavo_ask_agent"]}}]})";
  EXPECT_EQ(json::write_compact(doc), text);
  EXPECT_EQ(json::read<ProjectMcpToolPermissions>(text).value(), doc);
  // Reading checks the shape only.
  EXPECT_TRUE(json::read<ProjectMcpToolPermissions>(R"({"version":9,"agents":[],"x":0})"));

  const char* refused[] = {
      R"({"version":1})",
      R"({"agents":[]})",
      R"({"version":1,"agents":[{"policy":{"allowedTools":[]}}]})",
      R"({"version":1,"agents":[{"agentId":"00000000-0000-0000-0000-000000000001"}]})",
      R"({"version":1,"agents":[],"projectDefault":{}})",
      R"({"version":1,"agents":[],"projectDefault":{"allowedTools":[1]}})",
      R"({"version":1,"agents":[],"agents":[]})",
  };
  for (const char* t : refused)
    EXPECT_FALSE(json::read<ProjectMcpToolPermissions>(t).has_value()) << t;
}

}  // namespace
}  // namespace kavo::domain
