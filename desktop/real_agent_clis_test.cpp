// The real agent programs, at the versions the tests pin, reach the MCP
// server of a real core through the `kavo mcp-server` bridge that their
// run folder's configuration names, unconfined and confined as a launch
// confines them: each lists it connected, and the MCP SDK's own client,
// started from the command each program reads, finds every tool schema
// valid and calls the tools the agent is granted, as that agent. No program
// needs an account for this.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/agent/lifecycle/change_profile.hpp"
#include "application/agent/lifecycle/claude_trust.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/core/door_launch.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/integration/testing/real_agent_launch.hpp"
#include "desktop/testing/test_core.hpp"
#include "diag/capture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/scoped_env.hpp"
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

struct Agent {
  std::string key;
  std::string name;
  domain::AgentId id;
  // What its program reads as the project's context.
  std::string context;
  // What the core starts it by, when not its program's reference profile.
  std::optional<domain::AgentProfile> profile = std::nullopt;
};

std::vector<Agent> one_agent_of_each_program() {
  return {{"claude", "claude", infra::testing::agent_id(1), "read by Claude Code"},
          {"codex", "codex", infra::testing::agent_id(2), "read by Codex and OpenCode"},
          {std::string(app::kOpenCodeSeedKey), "opencode", infra::testing::agent_id(3),
           "read by Codex and OpenCode"}};
}

// Agents (one of each program unless told) in a project over a real core
// whose runtime folder is "<core folder>/run", 0700 as a desktop's is: the
// agents in the project's manifest, the files each program reads as the
// project's context, and the project's MCP server started.
struct ProjectOnACore {
  ProjectOnACore(const std::string& project_root, const std::string& core_folder,
                 std::vector<Agent> of = one_agent_of_each_program(),
                 std::optional<std::string> executable = std::nullopt)
      : agents(std::move(of)), root(project_root), test_core(core_folder, std::move(executable)) {
    std::filesystem::create_directories(root);
    std::filesystem::permissions(core_folder + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const auto& core = test_core.core;
    domain::AgentManifest manifest;
    for (const Agent& a : agents) {
      const domain::AgentProfile profile =
          a.profile ? *a.profile : app::testing::reference_profile(a.key);
      const auto saved = core->ports->profile_store->save(profile);
      EXPECT_TRUE(saved);
      ready = ready && saved.has_value();
      domain::ManifestEntry entry;
      entry.agent_id = a.id;
      entry.name = a.name;
      entry.md_path = "agents/" + a.name + ".md";
      entry.profile_id = profile.id;
      manifest.agents.push_back(entry);
    }
    const auto listed = core->ports->agent_contexts->save_manifest(project, manifest);
    EXPECT_TRUE(listed);
    infra::testing::spit(root + "/CLAUDE.md", "read by Claude Code");
    infra::testing::spit(root + "/AGENTS.md", "read by Codex and OpenCode");
    core->runtime->ensure_mcp_server(project);
    EXPECT_TRUE(core->runtime->has_mcp_server(project.id));
    endpoint = infra::mcp_endpoint_in(project.id, {core_folder + "/run"}).value_or("");
    EXPECT_FALSE(endpoint.empty());
    ready = ready && listed.has_value() && core->runtime->has_mcp_server(project.id) &&
            !endpoint.empty();
  }
  ~ProjectOnACore() { test_core.core->runtime->stop_mcp_server(project.id); }

  // How a launch of `a` names Kavo's bridge.
  domain::McpRuntime runtime(const Agent& a) const {
    return {KAVO_EXE, endpoint, infra::project_hex(project.id), a.id.to_string()};
  }

  // A launch of `a` prepared and confined under `permissions` as a launch
  // does, and the `kavo` server command its program reads for itself,
  // taken between the two as the launch leaves it to the program.
  struct Confined {
    domain::SpawnSpec spec;
    json::Value command;
  };
  Confined confined(const Agent& a, const std::string& home,
                    const domain::EffectivePermissions& permissions) const {
    const domain::AgentProfile profile = app::testing::reference_profile(a.key);
    const domain::McpRuntime of = runtime(a);
    Confined out{app::testing::prepare_real_launch(profile, root, a.id, of, permissions), {}};
    out.command = server_command(a.key, out.spec, home);
    app::testing::give_home(out.spec, home);
    app::testing::confine_real_launch(out.spec, profile, root, a.id, of, permissions);
    return out;
  }

  const Agent& agent(std::string_view name) const {
    const auto found =
        std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.name == name; });
    EXPECT_NE(found, agents.end()) << name;
    return found != agents.end() ? *found : agents.front();
  }

  const std::vector<Agent> agents;
  std::string root;
  domain::Project project = infra::testing::project_in(root);
  testing::TestCore test_core;
  std::string endpoint;
  // Every step above went through.
  bool ready = true;
};

// What the SDK's client found of Kavo's server for agent `a` of `world`:
// its server, valid tool schemas, the context the agent reads and the
// project's agents listed.
void expect_sdk_client_reached_kavo(const app::testing::ProgramRun& run, const Agent& a,
                                    const ProjectOnACore& world) {
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("server kavo-orchestrator 0.3.0\ntools ")) << run.out;
  EXPECT_EQ(run.out.find(" invalid "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(" protocol "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("call kavo_context_read ok " + a.context + "\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("call kavo_list_agents ok "), std::string::npos) << run.out;
  for (const Agent& other : world.agents)
    EXPECT_NE(run.out.find("\"name\":\"" + other.name + "\""), std::string::npos) << run.out;
}

// The SDK's client over the server `command` names, as `node` runs it;
// it makes `calls` when given, else calls every tool that needs no argument.
domain::SpawnSpec sdk_client(const json::Value& command,
                             const std::optional<json::Value>& calls = std::nullopt) {
  domain::SpawnSpec client;
  client.program = "node";
  client.args = {std::string(KAVO_TESTDATA_DIR) + "/sdk_stdio_client.js",
                 json::write_compact(command)};
  if (calls) client.args.push_back(json::write_compact(*calls));
  client.cwd = '/';
  client.env = {{"NODE_PATH", infra::testing::agent_clis_modules()}};
  return client;
}

// The SDK's client started in the confinement of the agent's launch `spec`.
domain::SpawnSpec confined_sdk_client(const json::Value& command, const domain::SpawnSpec& spec,
                                      const std::optional<json::Value>& calls = std::nullopt) {
  domain::SpawnSpec client = sdk_client(command, calls);
  client.cwd = spec.cwd;
  client.env.insert(client.env.begin(), spec.env.begin(), spec.env.end());
  client.sandbox = spec.sandbox;
  // The client's script and the SDK it loads are the program here: bound
  // back wherever the checkout lies (beneath /tmp too).
  client.sandbox->program_trees.push_back(KAVO_TESTDATA_DIR);
  client.sandbox->program_trees.push_back(infra::testing::agent_clis_modules());
  return client;
}

TEST(RealAgentClis, EachProgramReachesKavoFromItsOwnConfiguration) {
  if (auto why = app::testing::real_agent_clis_missing()) GTEST_SKIP() << *why;
  infra::testing::TempDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(home);
  ProjectOnACore world(dir / "project", dir / "core");
  ASSERT_TRUE(world.ready);
  const auto processes = world.test_core.core->ports->agent_processes;

  for (const Agent& a : world.agents) {
    SCOPED_TRACE(a.name);
    const domain::SpawnSpec spec = app::testing::prepare_real_launch(
        app::testing::reference_profile(a.key), world.root, a.id, world.runtime(a), std::nullopt);
    // Every process this test starts descends from it: the server knows
    // the bridges as the agent's.
    processes->register_process(::getpid(),
                                domain::AgentProcess{world.project.id, a.id.to_string()});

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
    const auto run = app::testing::run_program(sdk_client(command));
    processes->remove_process(::getpid());
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    expect_sdk_client_reached_kavo(run, a, world);
  }
}

// A running agent moved to Claude Code's profile by the core's own change
// comes back as the window's launch starts an agent: the files its new
// program reads name Kavo's bridge and this project's socket, the program
// lists Kavo's server connected from them, and a tool answers it as that
// agent. Its first program, and the one started for Claude Code, write
// down what they were started with and wait; the real Claude Code then
// runs there with it.
TEST(RealAgentClis, AnAgentRelaunchedByAProfileChangeReachesKavo) {
  if (auto why = app::testing::real_agent_clis_missing()) GTEST_SKIP() << *why;
  infra::testing::TempDir dir;
  // The user's home as the core knows it, where a launch records what the
  // user's Claude Code is to trust.
  const std::string home = dir / "core/home";
  std::filesystem::create_directories(home);
  const std::string started = dir / "started";
  const std::string recorder = dir / "recorder.sh";
  infra::testing::spit(recorder, "#!/bin/sh\npwd > \"$RECORD.cwd\"\nenv -0 > \"$RECORD.tmp\" && "
                                 "mv \"$RECORD.tmp\" \"$RECORD\"\nexec sleep 600\n");
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  const infra::testing::ScopedEnv record("RECORD", started.c_str());
  domain::AgentProfile first = app::testing::reference_profile("codex");
  first.id = domain::ProfileId::new_random();
  first.name = "first";
  first.command = recorder;
  domain::AgentProfile claude = app::testing::reference_profile("claude");
  claude.id = domain::ProfileId::new_random();
  claude.name = "Claude Code, recorded";
  claude.command = recorder;
  const Agent agent{"claude", "claude", infra::testing::agent_id(1), "read by Claude Code", first};
  ProjectOnACore world(dir / "project", dir / "core", {agent}, KAVO_EXE);
  ASSERT_TRUE(world.ready);
  const auto& core = world.test_core.core;
  ASSERT_TRUE(core->ports->project_store->save_project(world.project));
  ASSERT_TRUE(core->ports->profile_store->save(claude));
  ASSERT_TRUE(core->ports->agent_contexts->write_context(world.project, agent.id, "# Claude\n"));

  const auto launched = core->agents->door_launch->execute(
      {world.project, agent.id, std::nullopt, 24, 80, std::nullopt, std::nullopt, false});
  ASSERT_TRUE(launched) << launched.error().message();
  ASSERT_TRUE(infra::testing::eventually([&] { return std::filesystem::exists(started); }));
  std::filesystem::remove(started);
  diag::Capture log;
  const auto changed = core->agents->change_agent_profile->execute(
      {world.project, agent.id, claude.id, 24, 80});
  ASSERT_TRUE(changed) << changed.error().message();
  ASSERT_TRUE(changed->relaunched_session);
  // Its turns are followed, as after a first launch of Claude Code.
  const auto lines = log.diag_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with("[turn-watcher] arm agent=" + agent.id.to_string() + " ");
  })) << fmt::format("{}", fmt::join(lines, "\n"));
  ASSERT_TRUE(infra::testing::eventually([&] { return std::filesystem::exists(started); }));

  // Claude Code as the relaunch would have started it.
  domain::SpawnSpec spec;
  spec.program = "claude";
  std::string cwd = infra::testing::slurp(started + ".cwd");
  while (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
  spec.cwd = cwd;
  const std::string env = infra::testing::slurp(started);
  for (std::size_t at = 0, end; at < env.size(); at = end + 1) {
    end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    const std::string pair = env.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // What the launch set, not what it passed on from this test.
    const std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
    const char* ours = std::getenv(name.c_str());
    if (ours == nullptr || value != ours) spec.env.emplace_back(name, value);
  }
  // The user trusts the folder, as Claude Code asks at its first start there.
  infra::LocalFileSystem fs;
  ASSERT_TRUE(app::record_claude_folder_trust(fs, home + "/.claude.json", spec.cwd));
  const auto processes = core->ports->agent_processes;
  processes->register_process(::getpid(),
                              domain::AgentProcess{world.project.id, agent.id.to_string()});
  const auto listed =
      app::testing::run_program(app::testing::real_program_run(spec, {"mcp", "list"}, home));
  EXPECT_NE(listed.out.find("kavo: " + std::string(KAVO_EXE) + " mcp-server"), std::string::npos)
      << listed.out << listed.err;
  EXPECT_NE(listed.out.find("Connected"), std::string::npos) << listed.out << listed.err;
  const json::Value command = server_command("claude", spec, home);
  ASSERT_TRUE(command.find("command")) << json::write(command);
  const json::Value calls = json::Array{
      json::Object{{"name", "kavo_context_read"}, {"arguments", json::Object{}}},
      json::Object{{"name", "kavo_list_agents"}, {"arguments", json::Object{}}}};
  const auto run = app::testing::run_program(sdk_client(command, calls));
  processes->remove_process(::getpid());
  (void)core->terminals->close_terminal->execute(changed->relaunched_session->id);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("call kavo_context_read ok " + agent.context + "\n"), std::string::npos)
      << run.out << run.err;
  EXPECT_NE(run.out.find("call kavo_list_agents ok "), std::string::npos) << run.out << run.err;
}

// What the real-program tests confine an agent by: a read deny, which
// confines it as a launch does and leaves it its project.
domain::EffectivePermissions secrets_denied() {
  domain::PermissionRule deny{domain::Capability::Read, domain::Effect::Deny, {}, {}};
  deny.paths.push_back(domain::Glob{"secrets/**"});
  return {{deny}, domain::Posture::Allow};
}

// The words of a listing without its colours, its lines' blanks at the end
// left out.
std::string plain(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      for (i += 2; i < text.size() && (text[i] < 0x40 || text[i] > 0x7e);) ++i;
      continue;
    }
    if (text[i] == '\n')
      while (!out.empty() && out.back() == ' ') out.pop_back();
    out += text[i];
  }
  return out;
}

// The line naming the "kavo" server in a program's listing of its MCP
// servers, whole; "" when none does.
std::string kavo_line(const std::string& listing) {
  std::istringstream lines(plain(listing));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("kavo: ") || line.find(" kavo ") != std::string::npos) return line;
  return {};
}

// Confined as a launch confines them under a read deny, with Kavo's
// runtime folder where a desktop has it (a 0700 folder outside /tmp) and
// beneath /tmp: each program's own MCP client lists Kavo's server
// connected, and the SDK's client, started in the agent's confinement
// from the command the program reads, calls Kavo's tools. The agent's
// view makes the runtime folder and /tmp its own: only Kavo's socket
// folder is bound back there, and the bridge checks that folder's mode.
TEST(RealAgentClis, EachConfinedProgramReachesKavoWhereverItsRuntimeFolderLies) {
  if (auto why = app::testing::real_agent_clis_missing()) GTEST_SKIP() << *why;
  const domain::EffectivePermissions read_deny = secrets_denied();
  struct Place {
    const char* name;
    std::string parent;
  };
  const Place places[] = {{"a desktop's runtime folder", infra::testing::outside_temp()},
                          {"a runtime folder beneath /tmp", "/tmp"}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    // The project and the agents' home outside /tmp, as a user's are.
    infra::testing::TempDir kavo{place.parent}, user{infra::testing::outside_temp()};
    const infra::testing::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", (kavo / "run").c_str());
    const std::string home = user / "home";
    std::filesystem::create_directories(home);
    ProjectOnACore world(user / "project", kavo.path());
    ASSERT_TRUE(world.ready);
    infra::testing::spit(world.root + "/secrets/key", "TOPSECRET\n");
    const auto processes = world.test_core.core->ports->agent_processes;

    for (const Agent& a : world.agents) {
      SCOPED_TRACE(a.name);
      auto [spec, command] = world.confined(a, home, read_deny);
      ASSERT_TRUE(command.find("command")) << json::write(command);
      ASSERT_TRUE(spec.sandbox && spec.sandbox->restricts());
      const auto& own = spec.sandbox->private_folders;
      ASSERT_NE(std::find(own.begin(), own.end(), kavo / "run"), own.end());
      processes->register_process(::getpid(),
                                  domain::AgentProcess{world.project.id, a.id.to_string()});

      const auto called = app::testing::run_confined(confined_sdk_client(command, spec));
      expect_sdk_client_reached_kavo(called, a, world);

      // Each program's own listing, and the line it shows once connected.
      domain::SpawnSpec listing = spec;
      listing.program = *infra::testing::real_agent_cli(spec.program);
      std::string connected;
      if (a.key == "claude") {
        listing.args.insert(listing.args.end(), {"mcp", "list"});
        std::string line = world.runtime(a).executable;
        for (const json::Value& arg : command.find("args")->as_array())
          line += " " + std::string(arg.as_string());
        connected = "kavo: " + line + " - ✔ Connected";
      } else if (a.key == "codex") {
        // `codex mcp list` tells only whether a server is enabled; its app
        // server tells what its MCP client made of it.
        listing = app::testing::codex_mcp_status(listing);
        // As many tools as the SDK's client was offered.
        std::istringstream lines(called.out);
        std::string tools;
        for (std::string line; std::getline(lines, line) && tools.empty();)
          if (line.starts_with("tools ")) tools = line.substr(6);
        connected = "kavo: kavo-orchestrator 0.3.0 - " + tools + " tools";
      } else {
        listing.args.insert(listing.args.end(), {"mcp", "list"});
        connected = "●  ✓ kavo connected";
      }
      const auto listed = app::testing::run_confined(listing);
      processes->remove_process(::getpid());
      EXPECT_EQ(listed.code, 0) << listed.out << listed.err;
      EXPECT_EQ(kavo_line(listed.out), connected) << listed.out << listed.err;
    }
  }
}

// Confined as a launch confines them, the programs act through Kavo's
// server each as its own agent, registered as a headless turn's child is.
// Where the project's tool permissions grant Kavo's tools, the SDK's client
// started from the program's command is offered them all, creates a ticket
// the store keeps as that agent's, and asks another agent, whose headless
// turn (the real Claude Code, over a provider standing in for an account)
// answers it; where an agent of the same program is left the read-only
// tools, the same calls are refused it by its own id. The server logs each
// call by the caller's id, never as the anonymous requester.
TEST(RealAgentClis, EachConfinedProgramActsThroughKavoAsItsOwnAgent) {
  if (auto why = app::testing::real_agent_clis_missing()) GTEST_SKIP() << *why;
  infra::testing::LoopbackHttpServer provider(
      infra::testing::kByRequest, [](const infra::testing::RecordedRequest&) {
        return infra::testing::anthropic_turn_reply("ANSWERED_BY_CLAUDE");
      });
  infra::testing::TempDir kavo{infra::testing::outside_temp()},
      user{infra::testing::outside_temp()};
  const std::string home = user / "home";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(kavo / "home");
  // Kavo's own environment, which the asked agent's headless turn inherits:
  // the core's home, and the stand-in for an account.
  const infra::testing::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", (kavo / "run").c_str());
  const infra::testing::ScopedEnv core_home("HOME", (kavo / "home").c_str());
  const infra::testing::ScopedEnv provider_url("ANTHROPIC_BASE_URL", provider.url().c_str());
  const infra::testing::ScopedEnv provider_key("ANTHROPIC_API_KEY", "sk-ant-kavo-made-up-key");

  // The agent asked, started by the core: without MCP wiring, whose bridge
  // here would be this test's own executable.
  domain::AgentProfile answering = app::testing::reference_profile("claude");
  answering.id = domain::ProfileId::new_random();
  answering.name = "Claude Code, answering";
  answering.command = *infra::testing::real_agent_cli("claude");
  answering.mcp.reset();
  std::vector<Agent> agents = one_agent_of_each_program();
  for (const Agent& granted : one_agent_of_each_program()) {
    Agent reader = granted;
    reader.name += "-reader";
    reader.id = infra::testing::agent_id(static_cast<std::uint8_t>(agents.size() + 1));
    agents.push_back(std::move(reader));
  }
  agents.push_back(
      {"claude", "answerer", infra::testing::agent_id(7), "read by Claude Code", answering});
  ProjectOnACore world(user / "project", kavo.path(), agents);
  ASSERT_TRUE(world.ready);
  const auto& core = world.test_core.core;
  // A project the core knows, where an ask is recorded.
  ASSERT_TRUE(core->ports->project_store->save_project(world.project));
  ASSERT_TRUE(core->ports->agent_contexts->write_context(world.project, world.agent("answerer").id,
                                                         "# Answerer\n"));

  struct Row {
    const char* agent;
    bool granted;
  };
  const Row rows[] = {{"claude", true},        {"codex", true},
                      {"opencode", true},      {"claude-reader", false},
                      {"codex-reader", false}, {"opencode-reader", false}};
  // Every tool granted to the project; the readers left the read-only ones.
  const auto all = domain::all_mcp_tool_names();
  const auto read_only = domain::read_only_mcp_tool_names();
  domain::ProjectMcpToolPermissions tools;
  tools.project_default =
      *domain::McpToolPolicy::create(std::vector<std::string>(all.begin(), all.end()), all);
  for (const Row& row : rows)
    if (!row.granted)
      tools.agents.push_back(
          {world.agent(row.agent).id, *domain::McpToolPolicy::read_only(read_only, all)});
  ASSERT_TRUE(
      core->configuration->mcp_tool_permissions->save_mcp_tool_permissions(world.project, tools));
  const std::vector<std::string> asked = {"kavo_ticket_create", "kavo_ask_agent"};
  const domain::EffectivePermissions read_deny = secrets_denied();
  diag::Capture log;
  for (const Row& row : rows) {
    const Agent& a = world.agent(row.agent);
    SCOPED_TRACE(a.name);
    const std::string id = a.id.to_string();
    auto [spec, command] = world.confined(a, home, read_deny);
    ASSERT_TRUE(command.find("command")) << json::write(command);
    ASSERT_TRUE(spec.sandbox && spec.sandbox->restricts());

    const json::Value calls = json::Array{
        json::Object{{"name", "kavo_list_agents"}, {"arguments", json::Object{}}},
        json::Object{{"name", "kavo_ticket_create"},
                     {"arguments", json::Object{{"title", "Filed by " + a.name}}}},
        json::Object{
            {"name", "kavo_ask_agent"},
            {"arguments", json::Object{{"target", "answerer"}, {"task", "Who answers?"}}}}};
    log.clear();
    const auto run = app::testing::run_confined(
        confined_sdk_client(command, spec, calls),
        infra::ChildRegistration{core->ports->agent_processes,
                                 domain::AgentProcess{world.project.id, id}});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::size_t offered = row.granted ? all.size() : read_only.size();
    std::vector<std::string> said = {"\ntools " + std::to_string(offered) + "\n",
                                     "\ncall kavo_list_agents ok "};
    if (row.granted) {
      said.push_back("\ncall kavo_ticket_create ok ");
      said.push_back("\ncall kavo_ask_agent ok ANSWERED_BY_CLAUDE\n");
    } else {
      for (const std::string& tool : asked)
        said.push_back("\ncall " + tool + " protocol -32602 MCP error -32602: MCP tool `" + tool +
                       "` is not permitted for requester " + id + "\n");
    }
    std::vector<std::string> unsaid;
    for (const std::string& words : said)
      if (run.out.find(words) == std::string::npos) unsaid.push_back(words);
    EXPECT_EQ(unsaid, std::vector<std::string>{}) << run.out << run.err;

    // Who the server took each call for, as it logs it.
    std::vector<std::string> logged, expected = {"tool=kavo_list_agents requester=" + id};
    if (row.granted)
      for (const std::string& tool : asked) expected.push_back("tool=" + tool + " requester=" + id);
    const std::string begin = "[mcp] tools_call begin ";
    for (const std::string& line : log.diag_lines())
      if (line.starts_with(begin))
        logged.push_back(line.substr(begin.size(), line.find(" target=") - begin.size()));
    EXPECT_EQ(logged, expected);
  }

  // The store keeps each granted agent's ticket as that agent's, and none of
  // the readers'.
  const auto by = [](const domain::IssueActor& actor) {
    const auto* agent = std::get_if<domain::IssueActorAgent>(&actor);
    return agent ? agent->agent_id.to_string() : std::string("not an agent");
  };
  std::map<std::string, std::string> filed;
  infra::issues::FsIssueStore issues;
  const auto listed = issues.list(world.project.root, {});
  ASSERT_TRUE(listed);
  for (const domain::IssueIndexEntry& entry : *listed) {
    const auto issue = issues.get_by_ref(world.project.root, entry.issue_ref);
    ASSERT_TRUE(issue) << entry.title;
    filed.emplace(issue->title, by(issue->created_by));
  }
  std::map<std::string, std::string> expected;
  for (const Row& row : rows)
    if (row.granted)
      expected.emplace("Filed by " + world.agent(row.agent).name,
                       world.agent(row.agent).id.to_string());
  EXPECT_EQ(filed, expected);
}

}  // namespace
}  // namespace kavo::desktop
