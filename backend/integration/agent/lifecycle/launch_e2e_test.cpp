// Launches over the real adapters in a temporary project: real files, a
// fake agent CLI in a real pseudo-terminal (under Landlock where the kernel
// has it), the real stores and the real structured session factory.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "application/agent/lifecycle/change_profile.hpp"
#include "application/agent/lifecycle/convention_file.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "application/layout/store.hpp"
#include "application/project/kavoi_gitignore.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_handoff_provider.hpp"
#include "application/testing/fake_memory_recall.hpp"
#include "application/testing/fake_permission_store.hpp"
#include "application/testing/project_at.hpp"
#include "base/unique_fd.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/testing/event_bus.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/conversation_log/handoff.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/factory.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using infrastructure::testing::TempDir;
namespace fs = std::filesystem;

std::string fake_cli() { return std::string(KAVO_TESTDATA_DIR) + "/fake_agent_cli.sh"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// With the MCP capability of the program it stands for: a `.mcp.json`
// declaration, or a Codex `config.toml` under a home variable.
domain::AgentProfile cli_profile(std::string name, std::string convention, std::string mcp) {
  domain::AgentProfile p;
  p.id = domain::ProfileId::new_random();
  p.name = std::move(name);
  p.command = fake_cli();
  p.context_injection.value = domain::ContextInjection::ConventionFile{std::move(convention)};
  p.cwd_template = "{agentRunDir}";
  p.session = domain::SessionStrategy{"--session-id", "--resume"};
  auto capability = json::read<domain::McpCapability>(mcp);
  EXPECT_TRUE(capability) << capability.error().text();
  if (capability) p.mcp = std::move(*capability);
  return p;
}

// The variables of a recorded environment that the test process does not
// hold with the same value, the shell's own PWD aside.
std::map<std::string, std::string> set_by_launch(const std::string& env_txt) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines_of(env_txt)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    const char* inherited = std::getenv(name.c_str());
    if (name == "PWD" || (inherited != nullptr && value == inherited)) continue;
    out[name] = value;
  }
  return out;
}

struct EndToEnd {
  // The project's agents may write all of it and are asked the rest: a
  // plan that confines them.
  void grant_writing_all() {
    domain::PermissionRule write_all{
        domain::Capability::Write, domain::Effect::Allow, {domain::Glob{"**"}}, {}};
    domain::ProjectPermissions granted;
    granted.project_defaults = domain::PermissionSet{{write_all}, domain::Posture::Ask};
    permissions->put(project, granted);
  }

  TempDir dir;
  std::string root = dir / "proj";
  std::string records = dir / "proj/records";
  std::shared_ptr<infrastructure::LocalFileSystem> files =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(files);
  std::shared_ptr<infrastructure::store::profile::FsProfileStore> profiles =
      std::make_shared<infrastructure::store::profile::FsProfileStore>(dir / "data", files);
  std::shared_ptr<infrastructure::store::project::FsProjectStore> projects =
      std::make_shared<infrastructure::store::project::FsProjectStore>(dir / "data", files);
  std::shared_ptr<domain::PtyPort> pty = infrastructure::PtyAdapter::with_sandbox_enforcer(
      infrastructure::PtyAdapter::create(), std::make_shared<infrastructure::LandlockSandbox>());
  std::shared_ptr<TerminalSessions> terminals = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  std::unique_ptr<domain::EventStream> stream = events->subscribe();
  std::shared_ptr<infrastructure::ProcAgentProcessRegistry> processes =
      std::make_shared<infrastructure::ProcAgentProcessRegistry>();
  std::shared_ptr<testing::FakePermissionStore> permissions =
      std::make_shared<testing::FakePermissionStore>();

  domain::Project project;
  domain::AgentProfile claude =
      cli_profile("claude-like", "CLAUDE.md",
                  R"({"config":{"strategy":"configFile","target":".mcp.json"},)"
                  R"("transport":"stdio"})");
  domain::AgentProfile codex =
      cli_profile("codex-like", "AGENTS.md",
                  R"({"config":{"strategy":"tomlConfigHome","target":".codex/config.toml",)"
                  R"("home_env":"CODEX_HOME"},"transport":"stdio"})");
  domain::AgentId dev = domain::AgentId::new_random();
  domain::AgentId rev = domain::AgentId::new_random();

  EndToEnd() {
    fs::create_directories(records);
    ::setenv("FAKE_CLI_RECORD", records.c_str(), 1);
    project = testing::project_at(root);
    EXPECT_TRUE(projects->save_project(project));
    EXPECT_TRUE(profiles->save(claude));
    EXPECT_TRUE(profiles->save(codex));
    domain::ManifestEntry d = testing::agent_entry(dev, "dev");
    d.profile_id = claude.id;
    domain::ManifestEntry r = testing::agent_entry(rev, "rev");
    r.profile_id = codex.id;
    domain::AgentManifest m;
    m.agents = {d, r};
    m.orchestrator = dev;
    EXPECT_TRUE(contexts->save_manifest(project, m));
    EXPECT_TRUE(contexts->write_context(project, dev, "# Dev\nWrites code.\n"));
    EXPECT_TRUE(contexts->write_context(project, rev, "# Rev\n"));
  }

  ~EndToEnd() {
    for (const TerminalEntry& e : terminals->agent_entries()) (void)pty->kill(e.handle);
    ::unsetenv("FAKE_CLI_RECORD");
    ::unsetenv("FAKE_CLI_WRITE");
    ::unsetenv("FAKE_CLI_EXIT");
    ::unsetenv("FAKE_CLI_SOCKETS");
  }

  LaunchAgentPorts ports() {
    return LaunchAgentPorts{
        contexts,
        profiles,
        std::make_shared<infrastructure::CliAgentRuntime>(
            std::make_shared<infrastructure::LocalProcessSpawner>()),
        files,
        pty,
        std::make_shared<infrastructure::store::skill::FsSkillStore>(dir / "data", files),
        terminals,
        events,
        std::make_shared<infrastructure::UuidGenerator>(),
        std::make_shared<testing::FakeMemoryRecall>(),
        nullptr,
        processes};
  }
  std::shared_ptr<LaunchAgent> first() {
    return std::make_shared<LaunchAgent>(
        LaunchAgent(ports(), false).with_permission_store(permissions));
  }

  LaunchAgentInput input(domain::AgentId agent, std::optional<domain::NodeId> cell,
                         std::optional<std::string> conversation = std::nullopt) {
    return LaunchAgentInput{project,      agent, cell, 24, 80, std::move(conversation),
                            std::nullopt, false};
  }

  // Waits until the fake CLI has recorded its start and printed "ready".
  std::string record_of(domain::SessionId session) {
    const auto pid = pty->process_id(session);
    if (!pid) return "";
    auto output = pty->subscribe_output(session);
    auto scroll = pty->scrollback(session);
    if (!output || !scroll) return "";
    std::string seen(scroll->begin(), scroll->end());
    while (seen.find("ready") == std::string::npos) {
      auto chunk = (*output)->next();
      if (!chunk) return "";
      seen.append(chunk->begin(), chunk->end());
    }
    return fmt::format("{}/{}", records, *pid);
  }

  std::vector<domain::DomainEvent> drain() {
    events->close();
    std::vector<domain::DomainEvent> out;
    while (auto e = stream->next()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(LaunchEndToEnd, TerminalLaunchRegistrationAndRefusals) {
  EndToEnd e;
  auto launch = e.first();
  const domain::NodeId cell = domain::NodeId::new_random();
  const auto r = launch->execute(e.input(e.dev, cell));
  ASSERT_TRUE(r) << r.error().message();
  const std::string run_dir = fmt::format("{}/.kavoi/run/{}", e.root, e.dev);
  ASSERT_TRUE(r->assigned_conversation_id);
  EXPECT_EQ(r->session, (domain::TerminalSession{r->session.id, run_dir, 24, 80, cell, e.dev}));
  EXPECT_EQ(e.terminals->session(r->session.id), r->session);

  const std::string record = e.record_of(r->session.id);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(lines_of(read_file(record + "/argv.txt")),
            (std::vector<std::string>{"--session-id", *r->assigned_conversation_id}));
  EXPECT_EQ(read_file(record + "/cwd.txt"), run_dir + "\n");
  // The convention file the fake found at its start.
  ConventionFileInputs inputs;
  inputs.project_root = e.root;
  inputs.agent_context = "# Dev\nWrites code.\n";
  inputs.mcp = true;
  EXPECT_EQ(read_file(run_dir + "/CLAUDE.md"), compose_convention_file(inputs));
  const auto pid = e.pty->process_id(r->session.id);
  ASSERT_TRUE(pid);
  EXPECT_EQ(e.processes->find(*pid), (domain::AgentProcess{e.project.id, e.dev.to_string()}));

  // Another cell is refused; the same cell hands the session back.
  const domain::NodeId other = domain::NodeId::new_random();
  EXPECT_EQ(launch->execute(e.input(e.dev, other)).error().code(), "AGENT_ALREADY_RUNNING");
  const auto again = launch->execute(e.input(e.dev, cell));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->session.id, r->session.id);
  EXPECT_FALSE(again->profile);
  EXPECT_EQ(e.terminals->agent_entries().size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(e.records), fs::directory_iterator{}), 1);

  const auto events = e.drain();
  EXPECT_EQ(
      events,
      (std::vector<domain::DomainEvent>{domain::DomainEvent::AgentLaunched{e.dev, r->session.id}}));

  // Once the child is gone, the MCP server no longer takes it for the agent.
  ASSERT_TRUE(e.pty->kill(r->session.id));
  EXPECT_EQ(e.processes->find(*pid), std::nullopt);
}

// The files and variables that tell each program how to reach the MCP
// server, as the fake found them at its start.
TEST(LaunchEndToEnd, McpWiringFilesAndEnvironment) {
  EndToEnd e;
  const domain::McpRuntime runtime{"/opt/kavo/kavo", e.dir / "mcp.sock",
                                   "0123456789abcdef0123456789abcdef", ""};
  auto launch = e.first();
  for (const domain::AgentId agent : {e.dev, e.rev}) {
    LaunchAgentInput in = e.input(agent, std::nullopt);
    in.mcp_runtime = runtime;
    in.mcp_runtime->requester = agent.to_string();
    const auto r = launch->execute(in);
    ASSERT_TRUE(r) << r.error().message();
    const std::string record = e.record_of(r->session.id);
    ASSERT_FALSE(record.empty());
    const auto set = set_by_launch(read_file(record + "/env.txt"));
    SCOPED_TRACE(agent.to_string());
    const std::string run_dir = fmt::format("{}/.kavoi/run/{}", e.root, agent);
    const std::string args =
        fmt::format(R"(["mcp-server", "--endpoint", "{}", "--project", "{}", "--requester", "{}"])",
                    runtime.endpoint, runtime.project, agent.to_string());
    if (agent == e.dev) {
      EXPECT_EQ(set, (std::map<std::string, std::string>{}));
      EXPECT_EQ(read_file(run_dir + "/.mcp.json"),
                fmt::format("{{\n  \"mcpServers\": {{\n    \"kavo\": {{\n"
                            "      \"command\": \"/opt/kavo/kavo\",\n"
                            "      \"args\": [\n        \"mcp-server\",\n        \"--endpoint\",\n"
                            "        \"{}\",\n        \"--project\",\n        \"{}\",\n"
                            "        \"--requester\",\n        \"{}\"\n      ],\n"
                            "      \"transport\": \"stdio\"\n    }}\n  }}\n}}\n",
                            runtime.endpoint, runtime.project, agent.to_string()));
      EXPECT_FALSE(fs::exists(run_dir + "/.codex"));
    } else {
      EXPECT_EQ(set, (std::map<std::string, std::string>{{"CODEX_HOME", run_dir + "/.codex"}}));
      EXPECT_EQ(read_file(run_dir + "/.codex/config.toml"),
                fmt::format("[mcp_servers.kavo]\ncommand = \"/opt/kavo/kavo\"\nargs = {}\n"
                            "default_tools_approval_mode = \"approve\"\n"
                            "tool_timeout_sec = 86400\n\n[projects.\"{}\"]\n"
                            "trust_level = \"trusted\"\n\n[projects.\"{}\"]\n"
                            "trust_level = \"trusted\"\n",
                            args, run_dir, e.root));
      EXPECT_FALSE(fs::exists(run_dir + "/.mcp.json"));
    }
  }
}

// A resumed conversation: its id follows the resume flag, and its stored
// hand-off ends the convention file.
TEST(LaunchEndToEnd, ResumeFollowsTheResumeFlagWithTheHandOff) {
  EndToEnd e;
  const std::string conversation = "9f0c3a55-3f55-4a52-9b7e-6d2f5c1d0e11";
  const auto handoffs = std::make_shared<infrastructure::FsHandoffStore>(e.root);
  const domain::Handoff handoff{"- **Done**: the parser\n- **Next**: the writer", "Ship the reader",
                                domain::TurnId::new_random()};
  ASSERT_TRUE(
      handoffs->save(domain::ConversationId::from_uuid(*Uuid::parse(conversation)), handoff));
  const auto launch = std::make_shared<LaunchAgent>(
      LaunchAgent(e.ports(), false)
          .with_permission_store(e.permissions)
          .with_handoff_provider(std::make_shared<testing::FakeHandoffProvider>(handoffs)));
  const auto r = launch->execute(e.input(e.dev, std::nullopt, conversation));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->assigned_conversation_id);
  const std::string record = e.record_of(r->session.id);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(lines_of(read_file(record + "/argv.txt")),
            (std::vector<std::string>{"--resume", conversation}));

  ConventionFileInputs inputs;
  inputs.project_root = e.root;
  inputs.agent_context = "# Dev\nWrites code.\n";
  inputs.handoff = handoff;
  inputs.mcp = true;
  const std::string file = read_file(fmt::format("{}/.kavoi/run/{}/CLAUDE.md", e.root, e.dev));
  EXPECT_EQ(file, compose_convention_file(inputs));
  EXPECT_TRUE(file.ends_with("# Reprise de la conversation\n\n**Objectif :** Ship the reader\n\n" +
                             handoff.summary + "\n"))
      << file;
}

// With Landlock, a write grant on the project keeps the fake from writing
// outside it, while it still reads and runs programs freely.
TEST(LaunchEndToEnd, SandboxRefusesWritesOutsideTheProject) {
  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  EndToEnd e;
  e.grant_writing_all();
  // Outside the folders its view makes its own, where it writes freely.
  const TempDir elsewhere{infrastructure::testing::outside_temp()};
  const std::string outside = elsewhere / "outside.txt";
  ::setenv("FAKE_CLI_WRITE", outside.c_str(), 1);
  const auto r = e.first()->execute(e.input(e.rev, std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  const std::string record = e.record_of(r->session.id);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(read_file(record + "/write.txt"), "write refused\n");
  EXPECT_FALSE(fs::exists(outside));
}

// What this process holds: open files, threads, inotify instances.
struct HeldByKavo {
  int files = 0;
  int threads = 0;
  int inotify = 0;
  friend bool operator==(const HeldByKavo&, const HeldByKavo&) = default;
};

HeldByKavo held_by_kavo() {
  HeldByKavo held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    ++held.files;
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++held.inotify;
  }
  held.threads = static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
  return held;
}

// Short confined agents, each launched and found ended as the app does:
// every one's terminal, reader, keeper, holder and namespace handles are
// let go, so that Kavo holds what it held before.
TEST(LaunchEndToEnd, ShortConfinedAgentsLeaveNothingHeld) {
  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  EndToEnd e;
  domain::ProjectPermissions granted;
  granted.project_defaults = domain::PermissionSet{
      {{domain::Capability::Write, domain::Effect::Allow, {domain::Glob{"**"}}, {}},
       {domain::Capability::Read, domain::Effect::Deny, {domain::Glob{"secret/**"}}, {}}},
      domain::Posture::Allow};
  e.permissions->put(e.project, granted);
  fs::create_directories(e.root + "/secret");
  std::ofstream(e.root + "/secret/key") << "TOPSECRET\n";
  ::setenv("FAKE_CLI_EXIT", "1", 1);
  ForgetEndedAgentTerminals forget(OpenTerminalPorts{e.pty, e.terminals, e.events});
  auto launch = e.first();
  // Launches one agent and waits until the sweep has found it ended.
  const auto one = [&]() -> std::string {
    const auto r = launch->execute(e.input(e.dev, std::nullopt));
    if (!r) return r.error().message();
    for (;;) {
      const auto ended = forget.execute();
      if (std::any_of(ended.begin(), ended.end(),
                      [&](const EndedAgentTerminal& t) { return t.session_id == r->session.id; }))
        return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // The first launch sets up what stays for every later one.
  ASSERT_EQ(one(), "");
  // What an ended agent left is let go once its holder finds nothing left,
  // its socket gate once its last process is gone, each on a thread of its
  // own: the mark is taken once none is left and nothing more is let go.
  HeldByKavo before = held_by_kavo();
  for (int wait = 0; wait < 100; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const HeldByKavo now = held_by_kavo();
    if (now == before && now.inotify == 0) break;
    before = now;
  }
  for (int i = 0; i < 200; ++i) ASSERT_EQ(one(), "") << "launch " << i;
  // What is let go on other threads is awaited, never timed.
  HeldByKavo after = held_by_kavo();
  for (int wait = 0; wait < 500 && !(after == before); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = held_by_kavo();
  }
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.inotify, before.inotify);
  EXPECT_EQ(before.inotify, 0);
}

// A listening socket at `path`, as a program of the user's or Kavo's MCP
// server makes one.
UniqueFd listening_at(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  EXPECT_EQ(::listen(fd.get(), 1), 0) << path;
  return fd;
}

// A confined agent's /tmp is its own: its project's MCP socket there is
// bound back in, the user's other sockets beside it are not there.
TEST(LaunchEndToEnd, AConfinedAgentSeesItsMcpSocketAndNoOtherInTmp) {
  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  if (!infrastructure::PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  EndToEnd e;
  e.grant_writing_all();
  const TempDir user_tmp{"/tmp"};
  // Kavo's socket in its project's own folder, the user's beside that folder.
  ASSERT_EQ(::mkdir((user_tmp / "kavo-mcp").c_str(), 0700), 0);
  const std::string mcp = user_tmp / "kavo-mcp/mcp.sock";
  const std::string theirs = user_tmp / "tmux.sock";
  const UniqueFd mcp_listener = listening_at(mcp);
  const UniqueFd their_listener = listening_at(theirs);
  ::setenv("FAKE_CLI_SOCKETS", (mcp + " " + theirs).c_str(), 1);
  LaunchAgentInput in = e.input(e.rev, std::nullopt);
  in.mcp_runtime =
      domain::McpRuntime{"/opt/kavo/kavo", mcp, "0123456789abcdef0123456789abcdef", "rev"};
  const auto r = e.first()->execute(in);
  ASSERT_TRUE(r) << r.error().message();
  const std::string record = e.record_of(r->session.id);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(lines_of(read_file(record + "/sockets.txt")),
            (std::vector<std::string>{mcp + " seen", theirs + " unseen"}));
}

// The relaunch a profile change makes names no MCP runtime, as the
// desktop's does: the launch asks for the project's, so the agent's view
// holds Kavo's socket folder again, and its declaration names that socket.
TEST(LaunchEndToEnd, AConfinedAgentRelaunchedByAProfileChangeReachesKavo) {
  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  if (!infrastructure::PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  EndToEnd e;
  e.grant_writing_all();
  const TempDir user_tmp{"/tmp"};
  ASSERT_EQ(::mkdir((user_tmp / "kavo-mcp").c_str(), 0700), 0);
  const std::string mcp = user_tmp / "kavo-mcp/mcp.sock";
  const UniqueFd listener = listening_at(mcp);
  ::setenv("FAKE_CLI_SOCKETS", mcp.c_str(), 1);
  const domain::McpRuntime runtime{"/opt/kavo/kavo", mcp, "0123456789abcdef0123456789abcdef",
                                   e.dev.to_string()};
  auto launch = std::make_shared<LaunchAgent>(
      LaunchAgent(e.ports(), false)
          .with_permission_store(e.permissions)
          .with_mcp_runtimes([&](const domain::Project& project, domain::AgentId agent) {
            return project.id == e.project.id && agent == e.dev
                       ? std::optional<domain::McpRuntime>(runtime)
                       : std::nullopt;
          }));
  LaunchAgentInput in = e.input(e.dev, domain::NodeId::new_random());
  in.mcp_runtime = runtime;
  const auto first = launch->execute(in);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE(e.record_of(first->session.id).empty());

  ChangeAgentProfile change = ChangeAgentProfile({e.contexts, e.profiles, e.projects, e.files,
                                                  e.terminals, e.pty, launch, e.events})
                                  .with_agent_processes(e.processes);
  const auto r = change.execute(ChangeAgentProfileInput{e.project, e.dev, e.codex.id, 24, 80});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->relaunched_session);
  const std::string second = e.record_of(r->relaunched_session->id);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(lines_of(read_file(second + "/sockets.txt")), (std::vector<std::string>{mcp + " seen"}));
  const auto run_dir = agent_run_dir(e.root, e.dev);
  ASSERT_TRUE(run_dir);
  EXPECT_NE(read_file(run_dir->text() + "/.codex/config.toml").find(mcp), std::string::npos);
}

// A confined headless session started again under new terms (the user
// changed its permissions between two turns), whose launch named no MCP
// runtime as a wake's names none, names Kavo's socket and has its folder in
// the view of the turn it starts.
TEST(LaunchEndToEnd, AConfinedSessionRestartedUnderNewTermsReachesKavo) {
  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  if (!infrastructure::PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  EndToEnd e;
  e.grant_writing_all();
  domain::AgentProfile headless = e.claude;
  headless.structured_adapter = domain::StructuredAdapter::Claude;
  ASSERT_TRUE(e.profiles->save(headless));
  const TempDir user_tmp{"/tmp"};
  ASSERT_EQ(::mkdir((user_tmp / "kavo-mcp").c_str(), 0700), 0);
  const std::string mcp = user_tmp / "kavo-mcp/mcp.sock";
  const UniqueFd listener = listening_at(mcp);
  const domain::McpRuntime runtime{"/opt/kavo/kavo", mcp, "0123456789abcdef0123456789abcdef",
                                   e.dev.to_string()};
  LaunchAgent launch =
      LaunchAgent(e.ports(), true)
          .with_permission_store(e.permissions)
          .with_structured(std::make_shared<infrastructure::StructuredSessionFactory>(
                               infrastructure::StructuredSessionFactory().with_sandbox_enforcer(
                                   std::make_shared<infrastructure::LandlockSandbox>())),
                           e.structured)
          .with_mcp_runtimes([&](const domain::Project& project, domain::AgentId agent) {
            return project.id == e.project.id && agent == e.dev
                       ? std::optional<domain::McpRuntime>(runtime)
                       : std::nullopt;
          });
  LaunchAgentInput in = e.input(e.dev, std::nullopt);
  in.headless = true;
  const auto r = launch.execute(in);
  ASSERT_TRUE(r) << r.error().message();
  const auto session = e.structured->session(r->session.id);
  auto* current = dynamic_cast<CurrentTermsSession*>(session.get());
  ASSERT_NE(current, nullptr);
  const auto first = current->serving();

  // New terms: the agent may no longer read secrets/.
  domain::PermissionRule write_all{
      domain::Capability::Write, domain::Effect::Allow, {domain::Glob{"**"}}, {}};
  domain::PermissionRule no_secrets{
      domain::Capability::Read, domain::Effect::Deny, {domain::Glob{"secrets/**"}}, {}};
  domain::ProjectPermissions changed;
  changed.project_defaults = domain::PermissionSet{{write_all, no_secrets}, domain::Posture::Ask};
  e.permissions->put(e.project, changed);
  // The turn's program, started under them, looks for the socket and ends.
  ::setenv("FAKE_CLI_SOCKETS", mcp.c_str(), 1);
  ::setenv("FAKE_CLI_EXIT", "1", 1);
  (void)session->send("hello");
  ::unsetenv("FAKE_CLI_EXIT");
  ASSERT_NE(current->serving().get(), first.get());
  std::vector<std::string> seen;
  for (const auto& record : std::filesystem::directory_iterator(e.records))
    for (const std::string& line : lines_of(read_file(record.path().string() + "/sockets.txt")))
      seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{mcp + " seen"}));
  const auto run_dir = agent_run_dir(e.root, e.dev);
  ASSERT_TRUE(run_dir);
  EXPECT_NE(read_file(run_dir->text() + "/.mcp.json").find(mcp), std::string::npos);
  if (auto s = e.structured->remove(r->session.id)) (void)s->shutdown();
}

TEST(LaunchEndToEnd, ProfileChangeOfTheRunningAgent) {
  EndToEnd e;
  auto launch = e.first();
  domain::layout::LeafCell leaf;
  leaf.id = domain::NodeId::new_random();
  leaf.agent = e.dev;
  leaf.conversation_id = "4c1e0f2a-8d1b-4b4e-a3c2-0e6f4f1b2a33";
  leaf.engine_session_id = "engine-1";
  leaf.agent_was_running = true;
  const LayoutsDoc doc =
      doc_with(domain::LayoutId::new_random(), "main", domain::layout::LayoutTree{leaf});
  ASSERT_TRUE(persist_doc(*e.files, e.project, doc));
  const auto first = launch->execute(e.input(e.dev, leaf.id));
  ASSERT_TRUE(first) << first.error().message();
  const std::string first_record = e.record_of(first->session.id);
  const auto first_pid = e.pty->process_id(first->session.id);
  ASSERT_TRUE(first_pid);

  ChangeAgentProfile change = ChangeAgentProfile({e.contexts, e.profiles, e.projects, e.files,
                                                  e.terminals, e.pty, launch, e.events})
                                  .with_structured(e.structured)
                                  .with_agent_processes(e.processes);
  const auto r = change.execute(ChangeAgentProfileInput{e.project, e.dev, e.codex.id, 30, 100});
  ASSERT_TRUE(r) << r.error().message();

  // The manifest keeps its designation; the cell is unlinked.
  domain::AgentManifest manifest = *e.contexts->load_manifest(e.project);
  EXPECT_EQ(manifest.orchestrator, e.dev);
  EXPECT_EQ(manifest.agents[0].profile_id, e.codex.id);
  EXPECT_EQ(read_file(e.root + "/.kavoi/agents.json"), domain::manifest_document(manifest));
  LayoutsDoc want = doc;
  want.layouts[0].tree = *want.layouts[0]
                              .tree.set_cell_engine_session(leaf.id, std::nullopt)
                              ->set_agent_running(leaf.id, false);
  EXPECT_EQ(*resolve_doc(*e.files, e.project), want);

  // The first child ended; the second runs in the same cell, resuming the
  // cell's conversation.
  EXPECT_EQ(e.processes->find(*first_pid), std::nullopt);
  ASSERT_TRUE(r->relaunched_session);
  EXPECT_EQ(r->relaunched_session->node_id, leaf.id);
  EXPECT_EQ(r->relaunched_session->rows, 30);
  const std::string second = e.record_of(r->relaunched_session->id);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first_record);
  EXPECT_EQ(lines_of(read_file(second + "/argv.txt")),
            (std::vector<std::string>{"--resume", *leaf.conversation_id}));

  // The first launch, the stopped terminal's end, the relaunch, the change.
  const auto events = e.drain();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<domain::DomainEvent::AgentExited>(events[1].value));
  EXPECT_EQ(events.back(),
            domain::DomainEvent(domain::DomainEvent::AgentProfileChanged{e.dev, e.codex.id}));
}

// `git status` of the project, untracked files one by one, with no setting
// of the machine's or the user's in play.
std::vector<std::string> git_status(const std::string& root) {
  const std::string cmd = "cd '" + root +
                          "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "
                          "git status --porcelain -uall 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {"popen failed"};
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return lines_of(out);
}

// What a launch and the day's work leave under `.kavoi/` that is this
// machine's alone stays out of the user's git; what the team shares shows.
// A `.gitignore` the user edited is kept as it is.
TEST(LaunchEndToEnd, KavoFilesOfThisMachineStayOutOfGit) {
  EndToEnd e;
  ASSERT_EQ(::system(("git init -q '" + e.root + "'").c_str()), 0);
  fs::remove_all(e.records);  // the fake program's, not Kavo's
  ::setenv("FAKE_CLI_RECORD", (e.dir / "records").c_str(), 1);
  fs::create_directories(e.dir / "records");
  const domain::McpRuntime runtime{"/opt/kavo/kavo", e.dir / "mcp.sock",
                                   "0123456789abcdef0123456789abcdef", ""};
  auto launch = e.first();
  LaunchAgentInput in = e.input(e.dev, std::nullopt);
  in.mcp_runtime = runtime;
  const auto r = launch->execute(in);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(e.record_of(r->session.id).empty());
  const std::string kavoi = e.root + "/.kavoi/";
  ASSERT_TRUE(fs::exists(kavoi + "run/" + e.dev.to_string() + "/.mcp.json"));

  // Where the other stores of Kavo write, as they name their files.
  const std::string id = domain::AgentId::new_random().to_string();
  const std::vector<std::string> machine = {"conversations/" + id + "/log.jsonl",
                                            "conversations/" + id + "/handoff.md",
                                            "background-tasks/" + id + ".json",
                                            "live-state.json",
                                            "requests/" + id + "/r.json",
                                            "layouts.json",
                                            "memory/.index/vectors.json",
                                            "memory/.embedder-prompt.json",
                                            "tickets/.index.json.lock",
                                            "tickets/mutation.lock",
                                            "sprints/mutation.lock",
                                            ".permissions.json.lock",
                                            "tickets/.index.json.123456.tmp",
                                            "app-data/kavo.log"};
  const std::vector<std::string> shared = {"tickets/1/issue.md",
                                           "tickets/index.json",
                                           "tickets/counter.json",
                                           "sprints/" + id + "/sprint.md",
                                           "memory/notes.md",
                                           "memory/MEMORY.md",
                                           "permissions.json",
                                           "system-permissions.json",
                                           "mcp-tool-permissions.json",
                                           "CONTEXT.md",
                                           "project.json",
                                           "skills/index.json",
                                           "proposals/p.md"};
  for (const auto* files : {&machine, &shared})
    for (const std::string& file : *files) infrastructure::testing::spit(kavoi + file, "x");

  std::vector<std::string> shown = git_status(e.root);
  std::sort(shown.begin(), shown.end());
  const std::string dev = e.dev.to_string(), rev = e.rev.to_string();
  std::vector<std::string> want = {"?? .kavoi/.gitignore",
                                   "?? .kavoi/CONTEXT.md",
                                   "?? .kavoi/agents.json",
                                   "?? .kavoi/agents/" + dev + ".md",
                                   "?? .kavoi/agents/" + rev + ".md",
                                   "?? .kavoi/mcp-tool-permissions.json",
                                   "?? .kavoi/memory/MEMORY.md",
                                   "?? .kavoi/memory/notes.md",
                                   "?? .kavoi/permissions.json",
                                   "?? .kavoi/project.json",
                                   "?? .kavoi/proposals/p.md",
                                   "?? .kavoi/skills/index.json",
                                   "?? .kavoi/sprints/" + id + "/sprint.md",
                                   "?? .kavoi/system-permissions.json",
                                   "?? .kavoi/tickets/1/issue.md",
                                   "?? .kavoi/tickets/counter.json",
                                   "?? .kavoi/tickets/index.json"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(shown, want);
  EXPECT_EQ(read_file(kavoi + ".gitignore"), kKavoiGitignore);

  const std::string mine = "# mine\n/run/\n";
  infrastructure::testing::spit(kavoi + ".gitignore", mine);
  const auto again = launch->execute(e.input(e.rev, std::nullopt));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(read_file(kavoi + ".gitignore"), mine);
}

TEST(LaunchEndToEnd, HeadlessLaunchThroughTheRealSessionFactory) {
  EndToEnd e;
  domain::AgentProfile headless = e.claude;
  headless.structured_adapter = domain::StructuredAdapter::Claude;
  ASSERT_TRUE(e.profiles->save(headless));
  LaunchAgent launch =
      LaunchAgent(e.ports(), true)
          .with_structured(std::make_shared<infrastructure::StructuredSessionFactory>(),
                           e.structured);
  LaunchAgentInput in = e.input(e.dev, std::nullopt);
  in.headless = true;
  const auto r = launch.execute(in);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->structured_session);
  EXPECT_EQ(r->session.cwd, "/");
  EXPECT_EQ(e.structured->session_id_for_agent_in_project(e.project.id, e.dev), r->session.id);
  // Each turn's child will be registered for the agent, as a terminal is.
  const auto session = e.structured->session(r->session.id);
  // Whose turns each start under the agent's terms as they are then.
  const auto* current = dynamic_cast<CurrentTermsSession*>(session.get());
  ASSERT_NE(current, nullptr);
  const auto serving = current->serving();
  const auto* claude = dynamic_cast<infrastructure::ClaudeSdkSession*>(serving.get());
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->build_spawn_line("hello").registration,
            (infrastructure::ChildRegistration{
                e.processes, domain::AgentProcess{e.project.id, e.dev.to_string()}}));
  if (auto s = e.structured->remove(r->session.id)) (void)s->shutdown();
}

}  // namespace
}  // namespace kavo::application
