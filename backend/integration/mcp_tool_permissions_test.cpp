#include "application/mcp_tool_permissions.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_mcp_tool_permission_store.hpp"
#include "application/testing/project_at.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::McpToolPolicy;
using domain::ProjectMcpToolPermissions;

McpToolPolicy policy(std::vector<std::string> tools) { return McpToolPolicy{std::move(tools)}; }

TEST(McpToolCatalogue, Construction) {
  const auto standard = McpToolPermissionCatalogue::standard();
  ASSERT_EQ(standard.read_only().size(), 11u);
  ASSERT_EQ(standard.write_action().size(), 19u);
  EXPECT_EQ(standard.read_only().front(), "kavo_list_agents");
  EXPECT_EQ(standard.write_action().front(), "kavo_ask_agent");
  EXPECT_EQ(standard.known().size(), 30u);

  struct Case {
    std::vector<std::string> read_only, write_action;
    std::string error;
  };
  const Case cases[] = {
      {{"a"}, {"b"}, ""},
      {{"a", ""}, {"b"}, "invalid input: MCP tool name cannot be empty"},
      {{"a"}, {"a"}, "invalid input: duplicate MCP tool: a"},
      {{"a", "a"}, {}, "invalid input: duplicate MCP tool: a"},
  };
  for (const auto& c : cases) {
    const auto r = McpToolPermissionCatalogue::create(c.read_only, c.write_action);
    EXPECT_EQ(r ? "" : r.error().message(), c.error);
  }
}

struct McpTools : ::testing::Test {
  McpToolPermissionCatalogue catalogue = McpToolPermissionCatalogue::standard();
  std::shared_ptr<testing::FakeMcpToolPermissionStore> store =
      std::make_shared<testing::FakeMcpToolPermissionStore>();
  domain::Project project = testing::project_at("/p");
  AgentId a = AgentId::new_random(), b = AgentId::new_random();
};

TEST_F(McpTools, UpdatesAndRefusals) {
  const ProjectMcpToolPermissions start{
      1, policy({"kavo_ticket_read"}), {{a, policy({})}, {b, policy({"kavo_ask_agent"})}}};
  struct Case {
    const char* what;
    std::function<AppResult<McpToolPermissionsOutput>()> run;
    std::string error;  // empty: saved as `saved`
    ProjectMcpToolPermissions saved;
    int loads;  // of the document
  };
  const Case cases[] = {
      {"default replaced",
       [&] {
         return UpdateProjectMcpToolPermissions({catalogue, store})
             .execute(project, policy({"kavo_ask_agent", "kavo_ticket_list"}));
       },
       "",
       {1, policy({"kavo_ask_agent", "kavo_ticket_list"}), start.agents},
       1},
      {"empty default allowed",
       [&] {
         return UpdateProjectMcpToolPermissions({catalogue, store}).execute(project, policy({}));
       },
       "",
       {1, policy({}), start.agents},
       1},
      {"default cleared",
       [&] {
         return UpdateProjectMcpToolPermissions({catalogue, store}).execute(project, std::nullopt);
       },
       "",
       {1, std::nullopt, start.agents},
       1},
      {"agent replaced goes last",
       [&] {
         return UpdateAgentMcpToolPermissions({catalogue, store})
             .execute(project, a, policy({"kavo_stop_agent"}));
       },
       "",
       {1, start.project_default, {start.agents[1], {a, policy({"kavo_stop_agent"})}}},
       1},
      {"agent cleared",
       [&] {
         return UpdateAgentMcpToolPermissions({catalogue, store}).execute(project, b, std::nullopt);
       },
       "",
       {1, start.project_default, {start.agents[0]}},
       1},
      {"duplicate tool",
       [&] {
         return UpdateAgentMcpToolPermissions({catalogue, store})
             .execute(project, a, policy({"kavo_ask_agent", "kavo_ask_agent"}));
       },
       "invalid input: duplicate MCP tool: kavo_ask_agent", start, 0},
      {"empty name",
       [&] {
         return UpdateProjectMcpToolPermissions({catalogue, store})
             .execute(project, policy({"kavo_ask_agent", ""}));
       },
       "invalid input: MCP tool name cannot be empty", start, 0},
      {"unknown tool, first offender named",
       [&] {
         return UpdateProjectMcpToolPermissions({catalogue, store})
             .execute(project, policy({"kavo_ask_agent", "rm_rf", "other"}));
       },
       "invalid input: unknown MCP tool: rm_rf", start, 0},
  };
  for (const auto& c : cases) {
    store->put(project, start);
    const int loads = store->loads();
    const auto r = c.run();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->permissions, c.saved) << c.what;
      EXPECT_EQ(r->catalogue, catalogue);
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
    EXPECT_EQ(store->stored(project), c.saved) << c.what;
    EXPECT_EQ(store->loads() - loads, c.loads) << c.what;
  }
}

TEST_F(McpTools, ReadChecksTheStoredDocument) {
  const auto empty = ReadMcpToolPermissions({catalogue, store}).execute(project);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->permissions, ProjectMcpToolPermissions{});
  EXPECT_EQ(empty->catalogue.read_only().size(), 11u);

  struct Case {
    ProjectMcpToolPermissions doc;
    std::string error;
  };
  const Case cases[] = {
      {{2, std::nullopt, {}}, "invalid input: unsupported MCP tool permissions version: 2"},
      {{1, std::nullopt, {{a, policy({})}, {a, policy({})}}},
       "invalid input: duplicate MCP tool policy override for agent " + a.to_string()},
  };
  for (const auto& c : cases) {
    store->put(project, c.doc);
    EXPECT_EQ(ReadMcpToolPermissions({catalogue, store}).execute(project).error().message(),
              c.error);
    // An edit of such a document is refused and saves nothing.
    const int saves = store->saves();
    EXPECT_EQ(UpdateProjectMcpToolPermissions({catalogue, store})
                  .execute(project, std::nullopt)
                  .error()
                  .message(),
              c.error);
    EXPECT_EQ(store->saves(), saves);
  }
}

TEST(McpToolsOnDisk, Document) {
  infrastructure::testing::TempDir dir;
  auto store =
      std::make_shared<infrastructure::store::mcp_tool_permission::FsMcpToolPermissionStore>(
          std::make_shared<infrastructure::LocalFileSystem>());
  const auto catalogue = McpToolPermissionCatalogue::standard();
  const auto project = testing::project_at(dir.path());
  const AgentId a = AgentId::from_uuid(*Uuid::parse("11111111-1111-4111-8111-111111111111"));
  ASSERT_TRUE(UpdateAgentMcpToolPermissions({catalogue, store}).execute(project, a, std::nullopt));
  ASSERT_TRUE(UpdateAgentMcpToolPermissions({catalogue, store})
                  .execute(project, a, policy({"kavo_memory_read"})));
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/mcp-tool-permissions.json"),
            "{\n  \"version\": 1,\n  \"projectDefault\": null,\n  \"agents\": [\n    {\n"
            "      \"agentId\": \"11111111-1111-4111-8111-111111111111\",\n      \"policy\": {\n"
            "        \"allowedTools\": [\n          \"kavo_memory_read\"\n        ]\n      }\n"
            "    }\n  ]\n}\n");
  // A document broken by hand fails every use case at loading.
  infrastructure::testing::spit(
      dir / ".kavoi/mcp-tool-permissions.json",
      R"({"version":1,"projectDefault":{"allowedTools":["x"]},"agents":[]})");
  EXPECT_EQ(ReadMcpToolPermissions({catalogue, store}).execute(project).error().message(),
            "store error: serialization failed: unknown MCP tool: x");
}

}  // namespace
}  // namespace kavo::application
