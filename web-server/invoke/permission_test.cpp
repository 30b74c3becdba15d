// The permission commands over a real core: the three documents in the
// project's `.kavoi/` folder, read, replaced for the project and per agent,
// and resolved; the frame's order of refusals; the new value given as null,
// `{}`, left out or in a record's array form; refusals leave the document
// as it was.
#include <gtest/gtest.h>

#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace permission_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kA = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kB = "55555555-5555-4555-8555-555555555555";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct Row {
  std::string command, args, answer;
};

struct Permissions : InvokeTest {
  Permissions() : project(add_project("proj", kP)), kavoi(project.root.text() + "/.kavoi/") {}

  static std::string with_p(std::string_view rest = "") {
    return fmt::format(R"({{"projectId":"{}"{}}})", kP, rest);
  }
  static std::string with_agent(std::string_view agent, std::string_view rest = "") {
    return fmt::format(R"({{"projectId":"{}","agentId":"{}"{}}})", kP, agent, rest);
  }
  static std::string in_request(std::string_view record) {
    return fmt::format(R"({{"request":{}}})", record);
  }
  static std::string invalid(std::string_view message) {
    return fmt::format(R"(400 {{"code":"INVALID","message":"{}"}})", message);
  }

  void check(const std::vector<Row>& rows) {
    for (const auto& r : rows) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;
  }

  std::string stored(std::string_view file) const {
    const std::string path = kavoi + std::string(file);
    return std::filesystem::exists(path) ? infrastructure::testing::slurp(path) : "(none)";
  }

  domain::Project project;
  std::string kavoi;
};

TEST_F(Permissions, FileAndCommandPermissions) {
  const std::string set =
      R"({"fallback":"deny","rules":[{"capability":"read","commands":[],"effect":"allow","paths":["src/**"]}]})";
  const std::string bash =
      R"({"fallback":"ask","rules":[{"capability":"executeBash","commands":[{"effect":"allow","matcher":{"kind":"prefix","value":"git "}}],"effect":"allow","paths":[]}]})";
  check({
      {"get_project_permissions", with_p(), R"(200 {"version":1})"},
      {"get_project_permissions", in_request(with_p()), R"(200 {"version":1})"},
      {"update_project_permissions", with_p(R"(,"permissions":)" + set),
       R"(200 {"projectDefaults":)" + set + R"(,"version":1})"},
      {"resolve_agent_permissions", with_agent(kA), "200 " + set},
      {"update_agent_permissions", with_agent(kA, R"(,"permissions":)" + bash),
       R"(200 {"agents":[{"agentId":")" + std::string(kA) + R"(","permissions":)" + bash +
           R"(}],"projectDefaults":)" + set + R"(,"version":1})"},
      // An agent no manifest lists is accepted; it goes last.
      {"update_agent_permissions", with_agent(kB, R"(,"permissions":)" + set),
       R"(200 {"agents":[{"agentId":")" + std::string(kA) + R"(","permissions":)" + bash +
           R"(},{"agentId":")" + std::string(kB) + R"(","permissions":)" + set +
           R"(}],"projectDefaults":)" + set + R"(,"version":1})"},
      // Replacing A's override moves it to the end.
      {"update_agent_permissions", in_request(with_agent(kA, R"(,"permissions":)" + bash)),
       R"(200 {"agents":[{"agentId":")" + std::string(kB) + R"(","permissions":)" + set +
           R"(},{"agentId":")" + std::string(kA) + R"(","permissions":)" + bash +
           R"(}],"projectDefaults":)" + set + R"(,"version":1})"},
      // The override's rules follow the defaults'; its looser fallback loses.
      {"resolve_agent_permissions", with_agent(kA),
       R"(200 {"fallback":"deny","rules":[{"capability":"read","commands":[],"effect":"allow","paths":["src/**"]},)"
       R"({"capability":"executeBash","commands":[{"effect":"allow","matcher":{"kind":"prefix","value":"git "}}],"effect":"allow","paths":[]}]})"},
      // Null and an absent value both remove; the array form of the record.
      {"update_agent_permissions", with_agent(kA, R"(,"permissions":null)"),
       R"(200 {"agents":[{"agentId":")" + std::string(kB) + R"(","permissions":)" + set +
           R"(}],"projectDefaults":)" + set + R"(,"version":1})"},
      {"update_agent_permissions", fmt::format(R"({{"request":["{}","{}",null]}})", kP, kB),
       R"(200 {"projectDefaults":)" + set + R"(,"version":1})"},
      {"update_project_permissions", fmt::format(R"({{"request":{{"projectId":"{}"}}}})", kP), R"(200 {"version":1})"},
      {"resolve_agent_permissions", with_agent(kA), "200 null"},
      // A set in its array form: rules, then fallback.
      {"update_project_permissions", fmt::format(R"({{"request":["{}",[[],"allow"]]}})", kP),
       R"(200 {"projectDefaults":{"fallback":"allow","rules":[]},"version":1})"},
  });
  EXPECT_EQ(stored("permissions.json"),
            "{\n  \"version\": 1,\n  \"projectDefaults\": {\n    \"rules\": [],\n    \"fallback\": \"allow\"\n  }\n}\n");
  EXPECT_TRUE(take_events().empty());
}

// The first failing step answers; the document is left as it was.
TEST_F(Permissions, RefusalsComeInTheFramesOrderAndChangeNothing) {
  ASSERT_EQ(run("update_project_permissions", with_p(R"(,"permissions":{"rules":[],"fallback":"deny"})")),
            R"(200 {"projectDefaults":{"fallback":"deny","rules":[]},"version":1})");
  ASSERT_EQ(run("update_project_system_permissions", with_p(R"(,"permissions":{"network":"ask"})")),
            R"(200 {"projectDefault":{"network":"ask"},"version":1})");
  const std::string files = stored("permissions.json") + stored("system-permissions.json") +
                            stored("mcp-tool-permissions.json");
  const std::string unknown_project = R"(404 {"code":"NOT_FOUND","message":"not found: store item"})";
  const std::string bad = fmt::format(R"("projectId":"{}")", kUnknown);
  for (std::string_view family : {"", "_system"}) {
    const auto name = [&](std::string_view verb, std::string_view rest) {
      return fmt::format("{}{}{}", verb, family, rest);
    };
    const std::string get = fmt::format("get_project{}_permissions", family);
    const std::string project_update = name("update_project", "_permissions");
    const std::string agent_update = name("update_agent", "_permissions");
    const std::string resolve = name("resolve_agent", "_permissions");
    check({
        {get, "[]", invalid("args must be an object")},
        {get, "null", invalid("args must be an object")},
        {get, "{}", invalid(get + " requires args.projectId")},
        // The top-level key is not consulted beside `request`.
        {get, fmt::format(R"({{"projectId":"{}","request":{{}}}})", kP), invalid(get + " requires args.projectId")},
        {get, R"({"projectId":"nope"})", invalid("invalid project id: nope")},
        {get, "{" + bad + "}", unknown_project},
        {project_update, "null", invalid(project_update + " requires args.request")},
        {agent_update, "{}", invalid(agent_update + " requires args.request")},
        {resolve, "\"x\"", invalid("args must be an object")},
        {agent_update, R"({"request":null})",
         invalid("invalid command args: invalid type: null, expected struct " +
                 fmt::format("UpdateAgent{}PermissionsRequestDto", family.empty() ? "" : "System"))},
        {agent_update, with_p(), invalid("invalid command args: missing field `agentId`")},
        // A bad project beats a bad agent id; the agent id is parsed next.
        {agent_update, R"({"projectId":"nope","agentId":"x"})", invalid("invalid project id: nope")},
        {resolve, "{" + bad + R"(,"agentId":"x"})", unknown_project},
        {agent_update, with_agent("x"), invalid("invalid agent id: x")},
        {resolve, with_agent("x"), invalid("invalid agent id: x")},
    });
  }
  check({
      // A set needs both its members; `{}` is no set.
      {"update_project_permissions", with_p(R"(,"permissions":{})"),
       invalid("invalid command args: missing field `rules`")},
      {"update_project_permissions", with_p(R"(,"permissions":[])"),
       invalid("invalid command args: invalid length 0, expected struct PermissionSet with 2 elements")},
      {"update_agent_permissions", with_agent(kA, R"(,"permissions":{"rules":[],"fallback":"Deny"})"),
       invalid("invalid command args: unknown variant `Deny`, expected one of `ask`, `allow`, `deny`")},
      {"update_agent_system_permissions", with_agent(kA, R"(,"permissions":{"network":"Allow"})"),
       invalid("invalid command args: unknown variant `Allow`, expected one of `allow`, `deny`, `ask`")},
      {"update_project_system_permissions", with_p(R"(,"permissions":"deny")"),
       invalid(R"(invalid command args: invalid type: string \"deny\", expected struct SystemPermissionSet)")},
  });
  EXPECT_EQ(stored("permissions.json") + stored("system-permissions.json") + stored("mcp-tool-permissions.json"),
            files);
}

TEST_F(Permissions, SystemPermissions) {
  check({
      {"get_project_system_permissions", with_p(), R"(200 {"version":1})"},
      {"update_project_system_permissions", with_p(R"(,"permissions":{"network":"deny"})"),
       R"(200 {"projectDefault":{"network":"deny"},"version":1})"},
      // `{}` removes the default as null does.
      {"update_project_system_permissions", with_p(R"(,"permissions":{})"), R"(200 {"version":1})"},
      {"update_project_system_permissions", fmt::format(R"({{"request":["{}",["ask"]]}})", kP),
       R"(200 {"projectDefault":{"network":"ask"},"version":1})"},
      {"update_agent_system_permissions", with_agent(kA, R"(,"permissions":{})"),
       R"(200 {"projectDefault":{"network":"ask"},"version":1})"},
      {"resolve_agent_system_permissions", with_agent(kA),
       R"(200 {"control":{"mode":"editable"},"effective":"ask","runtimeControl":{"mode":"readOnly","reason":"No active runtime network permission state is currently observed."},"runtimeLock":{"state":"none"},"wanted":"ask"})"},
  });
}

TEST_F(Permissions, McpToolPermissions) {
  const std::string first = run("get_mcp_tool_permissions", with_p());
  ASSERT_TRUE(first.starts_with("200 ")) << first;
  auto tree = json::parse(std::string_view(first).substr(4));
  ASSERT_TRUE(tree);
  const std::string catalogue = json::write_sorted(*tree->find("catalogue"));
  EXPECT_NE(catalogue.find(R"("kavo_list_agents")"), std::string::npos) << catalogue;
  const auto doc = [&](std::string_view agents, std::string_view project_default) {
    return fmt::format(R"(200 {{"agents":[{}],"catalogue":{},"projectDefault":{},"version":1}})", agents, catalogue,
                       project_default);
  };
  const std::string two = R"({"allowedTools":["kavo_list_agents","kavo_ask_agent"]})";
  const std::string none = R"({"allowedTools":[]})";
  const auto for_agent = [](std::string_view agent, std::string_view policy) {
    return fmt::format(R"({{"agentId":"{}","policy":{}}})", agent, policy);
  };
  check({
      {"get_mcp_tool_permissions", in_request(with_p()), doc("", "null")},
      {"update_project_mcp_tool_permissions", with_p(R"(,"policy":)" + two), doc("", two)},
      // An empty list allows nothing; it is still an override.
      {"update_agent_mcp_tool_permissions", with_agent(kA, R"(,"policy":)" + none), doc(for_agent(kA, none), two)},
      {"update_agent_mcp_tool_permissions", with_agent(kB, R"(,"policy":)" + two),
       doc(for_agent(kA, none) + "," + for_agent(kB, two), two)},
      {"update_agent_mcp_tool_permissions", with_agent(kA, R"(,"policy":)" + two),
       doc(for_agent(kB, two) + "," + for_agent(kA, two), two)},
      {"update_agent_mcp_tool_permissions", with_agent(kA), doc(for_agent(kB, two), two)},
      {"update_project_mcp_tool_permissions", with_p(R"(,"policy":null)"), doc(for_agent(kB, two), "null")},
      {"update_project_mcp_tool_permissions", fmt::format(R"({{"request":["{}",[["kavo_ask_agent"]]]}})", kP),
       doc(for_agent(kB, two), R"({"allowedTools":["kavo_ask_agent"]})")},
  });
  const std::string before = stored("mcp-tool-permissions.json");
  check({
      {"update_project_mcp_tool_permissions", with_p(R"(,"policy":{})"),
       invalid("invalid command args: missing field `allowedTools`")},
      {"update_project_mcp_tool_permissions", with_p(R"(,"policy":{"allowedTools":["kavo_list_agents","kavo_list_agents"]})"),
       invalid("invalid input: duplicate MCP tool: kavo_list_agents")},
      // The first problem in list order.
      {"update_agent_mcp_tool_permissions", with_agent(kA, R"(,"policy":{"allowedTools":["","nope"]})"),
       invalid("invalid input: MCP tool name cannot be empty")},
      {"update_agent_mcp_tool_permissions", with_agent(kA, R"(,"policy":{"allowedTools":["nope"]})"),
       invalid("invalid input: unknown MCP tool: nope")},
      // The project is opened before the use case checks the policy.
      {"update_agent_mcp_tool_permissions", fmt::format(R"({{"projectId":"{}","agentId":"x","policy":{{"allowedTools":["nope"]}}}})", kUnknown),
       R"(404 {"code":"NOT_FOUND","message":"not found: store item"})"},
  });
  EXPECT_EQ(stored("mcp-tool-permissions.json"), before);

  // A stored document that fails its checks refuses every command.
  infrastructure::testing::spit(kavoi + "mcp-tool-permissions.json",
                                fmt::format(R"({{"version":1,"projectDefault":null,"agents":[{{"agentId":"{}","policy":{{"allowedTools":["nope"]}}}}]}})", kA));
  const std::string broken = R"(500 {"code":"STORE","message":"store error: serialization failed: unknown MCP tool: nope"})";
  check({
      {"get_mcp_tool_permissions", with_p(), broken},
      {"update_project_mcp_tool_permissions", with_p(R"(,"policy":)" + two), broken},
      {"update_agent_mcp_tool_permissions", with_agent(kA), broken},
  });
}

}  // namespace
}  // namespace permission_test
}  // namespace kavo::web_server::testing
