// The run-folder files of a launch read by the agent programs themselves.
// Runs only where `claude`, `codex` and `opencode` are all installed; a
// listing of MCP servers needs no account.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process.hpp"

namespace kavo::application {
namespace {

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

TEST(RealAgentCli, ReadTheRunFolder) {
  for (const char* cli : {"claude", "codex", "opencode"})
    if (!on_path(cli)) GTEST_SKIP() << cli << " is not installed";

  infrastructure::testing::TempDir root;
  infrastructure::LocalFileSystem fs;
  const auto registry = PermissionProjectorRegistry::create()
                            .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
                            .with(std::make_shared<infrastructure::CodexPermissionProjector>());
  const std::string run = agent_run_dir(root.path(), testing::kAgent)->text();
  ASSERT_TRUE(fs.create_dir_all(run));
  const std::optional<domain::EffectivePermissions> perms =
      domain::EffectivePermissions{{}, domain::Posture::Ask};

  const domain::AgentProfile opencode = testing::profile(
      testing::kAgentsMd,
      R"("structuredAdapter":"openCode","mcp":{"config":{"strategy":"openCodeConfig",)"
      R"("target":"opencode.json"},"transport":"stdio"},)"
      R"("opencode":{"baseURL":"http://127.0.0.1:9/v1","model":"m"})");
  auto spawner = std::make_shared<infrastructure::LocalProcessSpawner>();
  for (const auto& [command, profile] :
       {std::pair{"claude", testing::claude_code()}, std::pair{"codex", testing::codex()},
        std::pair{"opencode", opencode}}) {
    domain::SpawnSpec spec{command, {"mcp", "list"}, run, {}, {}, {}};
    McpConfigInputs mcp{run, root.path(), testing::kRuntime, perms, fs, nullptr};
    ASSERT_TRUE(apply_mcp_config(profile, mcp, spec));
    ProjectionInputs projection{root.path(), run, perms, domain::NetworkPolicy::Deny, fs};
    ASSERT_TRUE(apply_permission_projection(&registry, profile, projection, spec));
    spec.args = {"mcp", "list"};
    auto out = spawner->run_with_deadline(spec, std::chrono::seconds(60));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_TRUE(out->has_value()) << command << " mcp list did not end";
    EXPECT_EQ((*out)->status.code, 0)
        << command << ": " << std::string((*out)->stderr_bytes.begin(), (*out)->stderr_bytes.end());
  }
}

}  // namespace
}  // namespace kavo::application
