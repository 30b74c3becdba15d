// The real agent programs, at the versions the tests pin, reach the MCP
// server of a real core through the `kavo mcp-server` bridge that their
// run folder's configuration names: Claude Code lists it connected, and
// the MCP SDK's own client, started from the command each program reads,
// finds every tool schema valid and calls the tools the agent is granted.
// No program needs an account for this.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/core/modules/runtime.hpp"
#include "backend/integration/testing/real_agent_launch.hpp"
#include "desktop/testing/test_core.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/profile_store.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace app = application;
namespace infra = infrastructure;

// {command, args, cwd} of the "kavo" server as the program itself reads
// it from the files of its launch.
json::Value server_command(std::string_view key, const domain::SpawnSpec& spec,
                           const std::string& home) {
  json::Value command = json::Object{};
  const auto fill = [&](const json::Value* program, const json::Value* args,
                        const json::Value* cwd) {
    if (program == nullptr || args == nullptr) return;
    json::Object out{{"command", *program}, {"args", *args}};
    out.emplace_back(
        "cwd", cwd && cwd->kind() == json::Value::Kind::String ? *cwd : json::Value(spec.cwd));
    command = std::move(out);
  };
  if (key == "claude") {
    const auto doc = json::parse(infra::testing::slurp(spec.cwd + "/.mcp.json"));
    if (!doc) return command;
    const json::Value* servers = doc->find("mcpServers");
    const json::Value* kavo = servers ? servers->find("kavo") : nullptr;
    EXPECT_TRUE(kavo) << ".mcp.json names no kavo server";
    if (kavo) fill(kavo->find("command"), kavo->find("args"), nullptr);
  } else if (key == "codex") {
    const auto run = app::testing::run_program(
        app::testing::real_program_run(spec, {"mcp", "get", "kavo", "--json"}, home));
    const auto doc = json::parse(run.out);
    EXPECT_TRUE(doc) << run.out << run.err;
    if (!doc) return command;
    const json::Value* transport = doc->find("transport");
    EXPECT_TRUE(transport) << run.out;
    if (transport) fill(transport->find("command"), transport->find("args"), transport->find("cwd"));
  } else {
    const auto run =
        app::testing::run_program(app::testing::real_program_run(spec, {"debug", "config"}, home));
    const auto doc = json::parse(run.out);
    EXPECT_TRUE(doc) << run.out << run.err;
    if (!doc) return command;
    const json::Value* servers = doc->find("mcp");
    const json::Value* kavo = servers ? servers->find("kavo") : nullptr;
    const json::Value* line = kavo ? kavo->find("command") : nullptr;
    EXPECT_TRUE(line && line->kind() == json::Value::Kind::Array) << run.out;
    if (!line || line->kind() != json::Value::Kind::Array || line->as_array().empty()) return command;
    const auto& words = line->as_array();
    const json::Value program = words.front();
    const json::Value args = json::Array(words.begin() + 1, words.end());
    fill(&program, &args, kavo->find("cwd"));
  }
  return command;
}

TEST(RealAgentClis, EachProgramReachesKavoFromItsOwnConfiguration) {
  if (auto why = app::testing::real_agent_clis_missing()) GTEST_SKIP() << *why;
  infra::testing::TempDir dir;
  const std::string root = dir / "project";
  const std::string home = dir / "home";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(home);
  const domain::Project project = infra::testing::project_in(root);
  testing::TestCore test_core(dir / "core");
  const auto& core = test_core.core;

  struct Agent {
    std::string key;
    std::string name;
    domain::AgentId id;
    // What its program reads as the project's context.
    std::string context;
  };
  const std::vector<Agent> agents = {
      {"claude", "claude", infra::testing::agent_id(1), "read by Claude Code"},
      {"codex", "codex", infra::testing::agent_id(2), "read by Codex and OpenCode"},
      {std::string(app::kOpenCodeSeedKey), "opencode", infra::testing::agent_id(3),
       "read by Codex and OpenCode"}};
  domain::AgentManifest manifest;
  for (const Agent& a : agents) {
    const domain::AgentProfile profile = app::testing::reference_profile(a.key);
    ASSERT_TRUE(core->ports->profile_store->save(profile));
    domain::ManifestEntry entry;
    entry.agent_id = a.id;
    entry.name = a.name;
    entry.md_path = "agents/" + a.name + ".md";
    entry.profile_id = profile.id;
    manifest.agents.push_back(entry);
  }
  ASSERT_TRUE(core->ports->agent_contexts->save_manifest(project, manifest));
  infra::testing::spit(root + "/CLAUDE.md", "read by Claude Code");
  infra::testing::spit(root + "/AGENTS.md", "read by Codex and OpenCode");

  core->runtime->ensure_mcp_server(project);
  ASSERT_TRUE(core->runtime->has_mcp_server(project.id));
  const auto endpoint = infra::mcp_endpoint_in(project.id, {dir / "core/run"});
  ASSERT_TRUE(endpoint);
  const auto processes = core->ports->agent_processes;

  for (const Agent& a : agents) {
    SCOPED_TRACE(a.name);
    const domain::McpRuntime runtime{KAVO_EXE, *endpoint, infra::project_hex(project.id),
                                     a.id.to_string()};
    const domain::SpawnSpec spec = app::testing::prepare_real_launch(
        app::testing::reference_profile(a.key), root, a.id, runtime, std::nullopt);
    // Every process this test starts descends from it: the server knows
    // the bridges as the agent's.
    processes->register_process(::getpid(), domain::AgentProcess{project.id, a.id.to_string()});

    if (a.key == "claude") {
      const auto listed =
          app::testing::run_program(app::testing::real_program_run(spec, {"mcp", "list"}, home));
      EXPECT_NE(listed.out.find("kavo: " + std::string(KAVO_EXE) + " mcp-server"),
                std::string::npos)
          << listed.out << listed.err;
      EXPECT_NE(listed.out.find("Connected"), std::string::npos) << listed.out << listed.err;
    }

    const json::Value command = server_command(a.key, spec, home);
    ASSERT_TRUE(command.find("command")) << json::write(command);
    EXPECT_EQ(command.find("command")->as_string(), KAVO_EXE);
    domain::SpawnSpec client;
    client.program = "node";
    client.args = {std::string(KAVO_TESTDATA_DIR) + "/sdk_stdio_client.js",
                   json::write_compact(command)};
    client.cwd = '/';
    client.env = {{"NODE_PATH", infra::testing::agent_clis_modules()}};
    const auto run = app::testing::run_program(client);
    processes->remove_process(::getpid());
    ASSERT_EQ(run.code, 0) << run.out << run.err;

    EXPECT_TRUE(run.out.starts_with("server kavo-orchestrator 0.3.0\ntools ")) << run.out;
    EXPECT_EQ(run.out.find(" invalid "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(" protocol "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("call kavo_context_read ok " + a.context + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("call kavo_list_agents ok "), std::string::npos) << run.out;
    for (const Agent& other : agents)
      EXPECT_NE(run.out.find("\"name\":\"" + other.name + "\""), std::string::npos) << run.out;
  }
  core->runtime->stop_mcp_server(project.id);
}

}  // namespace
}  // namespace kavo::desktop
