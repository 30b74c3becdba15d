// The files written for the agent programs, read by the programs
// themselves, at the versions the tests pin; a listing of MCP servers
// needs no account.
#include <gtest/gtest.h>

#include <string>

#include "domain/profile/agent_profile.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/assistant/preparation.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using domain::McpConfigStrategy;

TEST(RealAgentCli, DetectedAndReadTheirConfiguration) {
  for (const char* cli : {"claude", "codex", "opencode"})
    if (!testing::real_agent_cli(cli)) GTEST_SKIP() << testing::agent_clis_missing_reason();

  testing::TempDir data;
  auto spawner = std::make_shared<LocalProcessSpawner>();
  auto runtime = std::make_shared<CliAgentRuntime>(spawner);
  TicketAssistantEnvironmentPreparer preparer(std::make_shared<LocalFileSystem>(), runtime, nullptr,
                                              nullptr);
  domain::Project project;
  project.root = domain::ProjectPath::create(data.path()).value();
  const domain::PreparedContext context{"# ctx\n", "ticket-assistant.md", data.path()};

  struct Cli {
    std::string command;
    std::optional<domain::StructuredAdapter> adapter;
    McpConfigStrategy strategy;
  };
  const Cli clis[] = {
      {"claude", domain::StructuredAdapter::Claude, {McpConfigStrategy::ConfigFile{".mcp.json"}}},
      {"codex",
       domain::StructuredAdapter::Codex,
       {McpConfigStrategy::TomlConfigHome{".codex/config.toml", "CODEX_HOME"}}},
      {"opencode",
       domain::StructuredAdapter::OpenCode,
       {McpConfigStrategy::OpenCodeConfig{"opencode.json"}}},
  };
  std::uint64_t ticket = 1;
  for (const Cli& cli : clis) {
    domain::AgentProfile profile;
    profile.command = *testing::real_agent_cli(cli.command);
    profile.context_injection = {domain::ContextInjection::Stdin{}};
    profile.structured_adapter = cli.adapter;
    profile.mcp = domain::McpCapability{cli.strategy, domain::McpTransport::Stdio};
    profile.opencode = domain::OpenCodeConfig{
        "http://127.0.0.1:9/v1", std::nullopt, "m", std::nullopt, false, std::nullopt};
    auto detected = runtime->detect(profile);
    ASSERT_TRUE(detected.has_value()) << cli.command << ": " << detected.error().message();
    EXPECT_TRUE(*detected) << cli.command;

    auto env = preparer.prepare(project, ticket++, profile, context, data.path(), "r");
    ASSERT_TRUE(env.has_value()) << env.error().message();
    domain::SpawnSpec list;
    list.program = profile.command;
    list.args = {"mcp", "list"};
    list.cwd = env->working_dir;
    list.env = env->env;
    auto out = spawner->run_with_deadline(list, std::chrono::seconds(60));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_TRUE(out->has_value()) << cli.command << " mcp list did not end";
    EXPECT_EQ((*out)->status.code, 0)
        << cli.command << ": "
        << std::string((*out)->stderr_bytes.begin(), (*out)->stderr_bytes.end());
  }
}

}  // namespace
}  // namespace kavo::infrastructure
