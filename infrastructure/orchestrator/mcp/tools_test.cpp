#include "infrastructure/orchestrator/mcp/tools.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/ports/forward.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using Command = domain::OrchestratorCommand;

const std::string kAgent = "00000000-0000-0000-0000-0000000000aa";
const std::string kCell = "00000000-0000-0000-0000-0000000000cc";
domain::AgentId agent() { return domain::AgentId::from_uuid(*Uuid::parse(kAgent)); }

json::Value args(std::string_view text) { return *json::parse(text); }

std::variant<Command, std::string> map(std::string_view tool, std::string_view arguments,
                                       std::string_view requester = kAgent) {
  auto r = map_tool_call(tool, args(arguments), requester);
  if (!r) return r.error().message();
  return *r;
}

std::string missing(std::string_view field, std::string_view action) {
  return fmt::format("missing required field `{}` for action `{}`", field, action);
}

TEST(ToolCatalogue, HoldsThirtyToolsInOrderAndTheirClassification) {
  const auto tools = catalogue();
  ASSERT_EQ(tools.size(), 30u);
  std::set<std::string_view> names;
  for (const auto& t : tools) {
    names.insert(t.name);
    EXPECT_EQ(t.input_schema.find("additionalProperties")->as_bool(), false) << t.name;
  }
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(tools[0].name, "kavo_list_agents");
  EXPECT_EQ(tools[13].name, "kavo_create_skill");
  EXPECT_EQ(tools[14].name, "kavo_ticket_create");
  EXPECT_EQ(tools[29].name, "kavo_template_delete");
  const auto classified = classified_tool_names();
  ASSERT_EQ(classified.size(), 30u);
  EXPECT_EQ(std::set<std::string_view>(classified.begin(), classified.end()), names);
  for (std::size_t i = 0; i < 11; ++i)
    EXPECT_TRUE(domain::classified_tool_names[i].read_only &&
                classified[i] == domain::classified_tool_names[i].name);
  EXPECT_EQ(
      json::write_compact(tools[2].input_schema),
      R"({"additionalProperties":false,"properties":{"args":{"description":"Command arguments.","items":{"type":"string"},"type":"array"},"command":{"description":"Executable to run.","type":"string"},"cwd":{"description":"Working directory under the project root. Defaults to the project root.","type":"string"},"deadline_ms":{"description":"Optional absolute deadline, epoch milliseconds.","type":"number"},"label":{"description":"Human-facing label for the background task.","type":"string"}},"required":["label","command"],"type":"object"})");
}

TEST(ToolCatalogue, EqualsTheDocumentedListWhole) {
  json::Array tools;
  for (auto& t : catalogue())
    tools.emplace_back(json::Object{{"description", json::Value(t.description)},
                                    {"inputSchema", std::move(t.input_schema)},
                                    {"name", json::Value(t.name)}});
  const auto expected = json::parse(testing::slurp(testing::testdata("tools_list.json")));
  ASSERT_TRUE(expected) << expected.error().text();
  EXPECT_EQ(json::write(json::Value(json::Object{{"tools", json::Value(std::move(tools))}})),
            json::write(*expected));
}

TEST(ToolCallMapping, BuildsTheValidatedCommandOrTheRefusal) {
  const auto cell = domain::NodeId::from_uuid(*Uuid::parse(kCell));
  struct Case {
    std::string tool, arguments, requester;
    std::variant<Command, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"kavo_list_agents", "{}", kAgent, Command{Command::AgentList{}}},
      {"kavo_workstate_read", "{}", "", Command{Command::WorkstateRead{}}},
      {"kavo_workstate_read", "{}", kAgent, Command{Command::WorkstateRead{agent()}}},
      {"kavo_list_agents", "[]", kAgent, "tool `kavo_list_agents` arguments must be a JSON object"},
      {"kavo_nope", "\"x\"", kAgent, "tool `kavo_nope` arguments must be a JSON object"},
      {"kavo_nope", "null", kAgent, "tool `kavo_nope` arguments must be a JSON object"},
      {"kavo_ticket_read", "{}", kAgent, "unknown tool: kavo_ticket_read"},
      {"kavo_template_list", "{}", kAgent, "unknown tool: kavo_template_list"},
      {"KAVO_LIST_AGENTS", "{}", kAgent, "unknown tool: KAVO_LIST_AGENTS"},
      {"kavo_ask_agent", R"({"target":"Bob","task":"t"})", kAgent,
       Command{Command::AgentMessage{"Bob", "t", agent()}}},
      {"kavo_ask_agent", R"({"target":"Bob","task":"t"})", "not-an-id",
       Command{Command::AgentMessage{"Bob", "t", std::nullopt}}},
      {"kavo_ask_agent", R"({"target":7,"task":"t"})", kAgent,
       missing("targetAgent", "agent.message")},
      {"kavo_ask_agent", R"({"target":"  ","task":"t"})", kAgent,
       missing("targetAgent", "agent.message")},
      {"kavo_ask_agent", R"({"target":"Bob"})", kAgent, missing("task", "agent.message")},
      {"kavo_run_in_background", R"({"label":"l","command":"c","deadline_ms":0})", kAgent,
       Command{Command::BackgroundRun{agent(), "l", "c", {}, std::nullopt, 0}}},
      {"kavo_run_in_background", R"({"label":"l","command":"c","args":["a","b"],"cwd":"sub"})",
       kAgent, Command{Command::BackgroundRun{agent(), "l", "c", {"a", "b"}, "sub", std::nullopt}}},
      {"kavo_run_in_background", R"({"label":"l","command":"c","deadline_ms":-1})", kAgent,
       "tool `kavo_run_in_background` arguments must be a JSON object"},
      {"kavo_run_in_background", R"({"label":"l","command":"c","deadline_ms":1.5})", kAgent,
       "tool `kavo_run_in_background` arguments must be a JSON object"},
      {"kavo_run_in_background", R"({"label":"l","command":"c","deadline_ms":5.0})", kAgent,
       "tool `kavo_run_in_background` arguments must be a JSON object"},
      {"kavo_run_in_background", R"({"label":"l","command":"c","deadline_ms":"5"})", kAgent,
       "tool `kavo_run_in_background` arguments must be a JSON object"},
      {"kavo_run_in_background", R"({"label":"l","command":"c","deadline_ms":null})", kAgent,
       "tool `kavo_run_in_background` arguments must be a JSON object"},
      {"kavo_run_in_background", R"({"label":"l","command":"c","args":["a",1]})", kAgent,
       "tool `kavo_run_in_background` arguments must be a JSON object"},
      {"kavo_run_in_background", R"({"label":"l","command":"c"})", "",
       missing("requestedBy", "background.run")},
      {"kavo_run_in_background", R"({"label":"l","command":"c"})", "bob",
       "invalid emitting-agent id `bob` for action `background.run`"},
      {"kavo_launch_agent", R"({"target":"Bob","visibility":"visible","nodeId":"nope"})", kAgent,
       missing("nodeId", "agent.run")},
      {"kavo_launch_agent", R"({"target":"Bob","visibility":"visible","nodeId":")" + kCell + "\"}",
       kAgent,
       Command{Command::AgentRun{"Bob", std::nullopt, std::nullopt, domain::VisibleLaunch{cell}}}},
      {"kavo_launch_agent", R"({"target":"Bob","visibility":"Visible"})", kAgent,
       "unknown visibility `Visible` for action `agent.run`"},
      {"kavo_launch_agent", R"({"target":"Bob","nodeId":"nope"})", kAgent,
       Command{Command::AgentRun{"Bob", std::nullopt, std::nullopt, domain::BackgroundLaunch{}}}},
      {"kavo_create_skill", R"({"name":"s","content":"body"})", kAgent,
       missing("context", "skill.create")},
      {"kavo_create_skill", R"({"name":"s","context":"body","scope":"GLOBAL"})", kAgent,
       Command{Command::SkillCreate{"s", "body", domain::SkillScope::Global}}},
      {"kavo_create_skill", R"({"name":"s","context":"body","scope":"team"})", kAgent,
       "unknown skill scope `team` for action `skill.create`"},
      {"kavo_workstate_set", R"({"status":"Working"})", kAgent,
       Command{Command::WorkstateSet{agent(), domain::WorkStatus::Working, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt}}},
      {"kavo_workstate_set", R"({"status":"asleep"})", kAgent,
       "unknown work status `asleep` for action `workstate.set`"},
      {"kavo_workstate_set", R"({"status":"idle","ticket":"#12"})", kAgent,
       "invalid emitting-agent id `#12` for action `workstate.set`"},
      {"kavo_stop_agent", R"({"target":"Bob","content":"ignored"})", kAgent,
       Command{Command::AgentStop{"Bob"}}},
      {"kavo_update_context", R"({"target":"Bob","context":"c"})", kAgent,
       Command{Command::AgentUpdateContext{"Bob", "c"}}},
      {"kavo_memory_write", R"({"slug":"s","content":"c"})", kAgent,
       Command{Command::MemoryWrite{"s", "c", agent()}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map(c.tool, c.arguments, c.requester), c.expected) << c.tool << " " << c.arguments;
}

// Both doors decide on the tool a command stands for: every agent tool's
// command leads back to that tool.
TEST(ToolCatalogue, EveryAgentToolsCommandNamesItsTool) {
  const std::string_view all =
      R"({"target":"Bob","task":"t","label":"l","command":"c","context":"c","content":"c",)"
      R"("slug":"s","name":"n","status":"working"})";
  for (const auto& tool : catalogue()) {
    if (is_ticket_tool(tool.name) || is_template_tool(tool.name)) continue;
    auto command = map_tool_call(tool.name, args(all), kAgent);
    ASSERT_TRUE(command) << tool.name << ": " << command.error().message();
    EXPECT_EQ(tool_of(*command), std::optional<std::string_view>(tool.name));
  }
  EXPECT_EQ(tool_of(Command{Command::AgentReply{"r", agent(), std::nullopt}}), std::nullopt);
}

}  // namespace
}  // namespace kavo::infrastructure
