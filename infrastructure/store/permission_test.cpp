// The three permission documents of a project's .kavoi folder, on real
// files.
#include "infrastructure/store/permission.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "infrastructure/store/system_permission.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

struct Fixture {
  TempDir dir;
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
  // A trailing separator on the root changes no path.
  domain::Project project = *domain::Project::create(domain::ProjectId::new_random(), "p",
                                                     *domain::ProjectPath::create(dir / "root//"),
                                                     domain::RemoteLocal{}, 0);
  std::string file(std::string_view name) const { return dir / "root/.kavoi/" + std::string(name); }
};

std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

TEST(PermissionStores, MissingDocumentsReadAsDefaultsAndSaveWithANewline) {
  Fixture f;
  permission::FsPermissionStore files(f.fs);
  system_permission::FsSystemPermissionStore system(f.fs);
  mcp_tool_permission::FsMcpToolPermissionStore mcp(f.fs);

  EXPECT_EQ(files.load_permissions(f.project), domain::ProjectPermissions{});
  EXPECT_EQ(system.load_system_permissions(f.project), domain::ProjectSystemPermissions{});
  EXPECT_EQ(mcp.load_mcp_tool_permissions(f.project), domain::ProjectMcpToolPermissions{});
  EXPECT_FALSE(testing::exists(f.dir / "root")) << "loads write nothing";

  ASSERT_TRUE(files.save_permissions(f.project, {}));
  ASSERT_TRUE(system.save_system_permissions(f.project, {}));
  ASSERT_TRUE(mcp.save_mcp_tool_permissions(f.project, {}));
  EXPECT_EQ(slurp(f.file("permissions.json")), "{\n  \"version\": 1\n}\n");
  EXPECT_EQ(slurp(f.file("system-permissions.json")), "{\n  \"version\": 1\n}\n");
  EXPECT_EQ(slurp(f.file("mcp-tool-permissions.json")),
            "{\n  \"version\": 1,\n  \"projectDefault\": null,\n  \"agents\": []\n}\n");
}

// A stored document comes back as read, and is written back as the
// writer's pretty form and a newline.
TEST(PermissionStores, DocumentsRoundTripWhole) {
  Fixture f;
  const std::string agent = domain::AgentId::new_random().uuid().to_string();
  const std::string permissions = fmt::format(
      R"({{"version":3,"projectDefaults":{{"rules":[{{"capability":"read","effect":"allow",)"
      R"("paths":["src/**"],"commands":[]}}],"fallback":"ask"}},"agents":[{{"agentId":"{}",)"
      R"("permissions":{{"rules":[],"fallback":"deny"}}}}]}})",
      agent);
  const std::string system = fmt::format(
      R"({{"version":9,"agents":[{{"agentId":"{}","permissions":{{"network":"ask"}}}}]}})", agent);
  const std::string mcp =
      fmt::format(R"({{"version":1,"projectDefault":{{"allowedTools":["kavo_list_agents"]}},)"
                  R"("agents":[{{"agentId":"{}","policy":{{"allowedTools":["kavo_template_delete",)"
                  R"("kavo_ask_agent"]}}}}]}})",
                  agent);
  std::filesystem::create_directories(f.dir / "root/.kavoi");
  spit(f.file("permissions.json"), permissions);
  spit(f.file("system-permissions.json"), system);
  spit(f.file("mcp-tool-permissions.json"), mcp);

  permission::FsPermissionStore files(f.fs);
  system_permission::FsSystemPermissionStore sys(f.fs);
  mcp_tool_permission::FsMcpToolPermissionStore tools(f.fs);
  auto a = files.load_permissions(f.project);
  auto b = sys.load_system_permissions(f.project);
  auto c = tools.load_mcp_tool_permissions(f.project);
  ASSERT_EQ(message(a), "ok");
  ASSERT_EQ(message(b), "ok");
  ASSERT_EQ(message(c), "ok");
  EXPECT_EQ(json::write_compact(*a), permissions);
  EXPECT_EQ(json::write_compact(*b), system);
  EXPECT_EQ(json::write_compact(*c), mcp);

  std::filesystem::remove_all(f.dir / "root/.kavoi");
  ASSERT_TRUE(files.save_permissions(f.project, *a));
  ASSERT_TRUE(sys.save_system_permissions(f.project, *b));
  ASSERT_TRUE(tools.save_mcp_tool_permissions(f.project, *c));
  EXPECT_EQ(slurp(f.file("permissions.json")), json::write(*a) + "\n");
  EXPECT_EQ(slurp(f.file("system-permissions.json")), json::write(*b) + "\n");
  EXPECT_EQ(slurp(f.file("mcp-tool-permissions.json")), json::write(*c) + "\n");
}

TEST(McpToolPermissionStore, InvalidDocumentsAreNeitherLoadedNorWritten) {
  const std::string agent = domain::AgentId::new_random().uuid().to_string();
  const auto doc = [](std::string_view version, std::string_view tools, std::string_view agents) {
    return fmt::format(R"({{"version":{},"projectDefault":{{"allowedTools":[{}]}},"agents":[{}]}})",
                       version, tools, agents);
  };
  const auto entry = [&](std::string_view tools) {
    return fmt::format(R"({{"agentId":"{}","policy":{{"allowedTools":[{}]}}}})", agent, tools);
  };
  struct Case {
    std::string doc;
    std::string error;
  };
  const Case cases[] = {
      {doc("2", "", ""), "unsupported MCP tool permissions version: 2"},
      {doc("1", R"("kavo_ask_agent","kavo_ask_agent")", ""), "duplicate MCP tool: kavo_ask_agent"},
      {doc("1", R"("")", ""), "MCP tool name cannot be empty"},
      {doc("1", R"("github_create_issue")", ""), "unknown MCP tool: github_create_issue"},
      {doc("1", "", entry(R"("kavo_memory_read","kavo_stop_agent","kavo_memory_read")")),
       "duplicate MCP tool: kavo_memory_read"},
      {doc("1", "", entry("") + "," + entry("")),
       "duplicate MCP tool policy override for agent " + agent},
  };
  for (const Case& c : cases) {
    Fixture f;
    mcp_tool_permission::FsMcpToolPermissionStore store(f.fs);
    auto parsed = json::read<domain::ProjectMcpToolPermissions>(c.doc);
    ASSERT_TRUE(parsed.has_value()) << c.doc;
    EXPECT_EQ(message(store.save_mcp_tool_permissions(f.project, *parsed)),
              "serialization failed: " + c.error);
    EXPECT_FALSE(testing::exists(f.dir / "root/.kavoi")) << "a refused save creates nothing";

    std::filesystem::create_directories(f.dir / "root/.kavoi");
    spit(f.file("mcp-tool-permissions.json"), c.doc);
    EXPECT_EQ(message(store.load_mcp_tool_permissions(f.project)),
              "serialization failed: " + c.error);
  }
}

TEST(PermissionStores, UnreadableDocumentsAreSerializationErrors) {
  Fixture f;
  std::filesystem::create_directories(f.dir / "root/.kavoi");
  for (const char* name :
       {"permissions.json", "system-permissions.json", "mcp-tool-permissions.json"}) {
    spit(f.file(name), "{\"version\":1");
  }
  EXPECT_TRUE(message(permission::FsPermissionStore(f.fs).load_permissions(f.project))
                  .starts_with("serialization failed: "));
  EXPECT_TRUE(
      message(system_permission::FsSystemPermissionStore(f.fs).load_system_permissions(f.project))
          .starts_with("serialization failed: "));
  EXPECT_TRUE(message(mcp_tool_permission::FsMcpToolPermissionStore(f.fs).load_mcp_tool_permissions(
                          f.project))
                  .starts_with("serialization failed: "));
}

}  // namespace
}  // namespace kavo::infrastructure::store
