// Each real agent program starts under the plans a user can give, confined
// as a launch confines it, and reaches a real MCP server through Kavo's
// bridge. Runs only where the pinned programs are installed; nothing here
// needs an account.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/claude_trust.hpp"
#include "application/agent/lifecycle/launch_policy.hpp"
#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "application/orchestrator/service.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "backend/integration/testing/real_agent_launch.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/server_handle.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/testing/agent_clis.hpp"

namespace kavo::application {
namespace {

// Each real agent program starts, as a launch confines it, under the plans
// a user can give: as a structured turn it prints its version and lists its
// MCP servers as it does unconfined, Kavo's connected, and says nothing of
// a file it was refused; in a terminal it prints its version.
TEST(RealAgentCli, StartsUnderEachPlanAsALaunchConfinesIt) {
  namespace cli = infrastructure::testing;
  for (const char* name : {"claude", "codex", "opencode"})
    if (!cli::real_agent_cli(name)) GTEST_SKIP() << cli::agent_clis_missing_reason();

  using domain::Capability;
  using domain::Effect;
  auto rule = [](Capability capability, const char* glob, Effect effect = Effect::Allow) {
    domain::PermissionRule r{capability, effect, {}, {}};
    r.paths.push_back(domain::Glob{glob});
    return r;
  };
  struct Plan {
    const char* name;
    std::optional<domain::EffectivePermissions> permissions;
  };
  const Plan plans[] = {
      {"unconfined", std::nullopt},
      {"write-only",
       domain::EffectivePermissions{{rule(Capability::Write, "src/**")}, domain::Posture::Ask}},
      {"read-restricting",
       domain::EffectivePermissions{{rule(Capability::Read, "src/**")}, domain::Posture::Ask}},
      {"deny fallback", domain::EffectivePermissions{{}, domain::Posture::Deny}},
      {"read deny",
       domain::EffectivePermissions{{rule(Capability::Read, "secrets/**", Effect::Deny)},
                                    domain::Posture::Allow}},
  };
  const domain::AgentProfile opencode = testing::profile(
      testing::kAgentsMd,
      R"("structuredAdapter":"openCode","mcp":{"config":{"strategy":"openCodeConfig",)"
      R"("target":"opencode.json"},"transport":"stdio"},)"
      R"("opencode":{"baseURL":"http://127.0.0.1:9/v1","model":"m"})");
  struct Program {
    const char* command;
    domain::AgentProfile profile;
    // What its listing of its MCP servers says of one that is connected.
    const char* connected;
  };
  const Program programs[] = {{"claude", testing::claude_code(), " - ✔ Connected"},
                              {"codex", testing::codex(), " 0.3.0 - "},
                              {"opencode", opencode, "\x1b[90mconnected"}};
  // Words by which a program tells of a file it could not use.
  const char* complaints[] = {"EACCES", "EPERM",   "ermission denied",      "not permitted",
                              "panic",  "Aborted", "read-only file system", ".kavoi"};

  infrastructure::LocalFileSystem fs;
  const auto registry = PermissionProjectorRegistry::create()
                            .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
                            .with(std::make_shared<infrastructure::CodexPermissionProjector>());
  const auto enforcer = infrastructure::default_enforcer();
  const auto terminals = infrastructure::PtyAdapter::with_sandbox_enforcer(
      infrastructure::PtyAdapter::create(), enforcer);
  std::string search = cli::agent_clis_bin();
  if (const char* path = std::getenv("PATH")) search += std::string(":") + path;

  // Kavo's MCP server of a project, on a socket beneath /tmp as Kavo makes
  // it there when the session has no runtime folder: /tmp is one of the
  // folders a confined agent's view makes its own.
  cli::TempDir sockets{"/tmp"}, kavo_project{cli::outside_temp()};
  const domain::Project project = *domain::Project::create(
      domain::ProjectId::from_uuid(Uuid::new_v4()), "kavo",
      *domain::ProjectPath::create(kavo_project.path()), domain::RemoteLocal{}, 0);
  const auto endpoint = infrastructure::mcp_endpoint_in(project.id, {sockets.path()});
  ASSERT_TRUE(endpoint);
  const auto contexts = std::make_shared<infrastructure::store::context::KavoiContextStore>(
      std::make_shared<infrastructure::LocalFileSystem>());
  const auto orchestrator = std::make_shared<OrchestratorService>(OrchestratorServicePorts{
      nullptr, nullptr, std::make_shared<ListAgents>(ListAgentsPorts{contexts}), nullptr, nullptr,
      nullptr, nullptr, nullptr});
  auto server = infrastructure::McpServerHandle::start(
      *endpoint, infrastructure::McpServer(project, orchestrator), project.id, nullptr);
  ASSERT_TRUE(server.listening());
  const domain::McpRuntime runtime{KAVO_EXE, *endpoint, infrastructure::project_hex(project.id),
                                   testing::kAgent.to_string()};

  for (const auto& [command, profile, connected] : programs) {
    std::map<std::string, std::string> unconfined;
    for (const Plan& plan : plans) {
      // A fresh project and home for each start: what one start wrote is
      // not there for the next to find. Outside /tmp, which a confined
      // agent's view makes its own.
      infrastructure::testing::TempDir root{infrastructure::testing::outside_temp()},
          home{infrastructure::testing::outside_temp()};
      ASSERT_TRUE(fs.create_dir_all(root / "src"));
      ASSERT_TRUE(fs.create_dir_all(root / "system-tmp"));
      ASSERT_TRUE(fs.write(root / "README.md", "a line\n"));
      ASSERT_TRUE(fs.create_dir_all(root / "secrets"));
      ASSERT_TRUE(fs.write(root / "secrets/key", "TOPSECRET\n"));
      ASSERT_EQ(std::system(("git -C " + root.path() + " init -q && git -C " + root.path() +
                             " add README.md && git -C " + root.path() +
                             " -c user.name=t -c user.email=t@t commit -qm one")
                                .c_str()),
                0);
      const std::string run = agent_run_dir(root.path(), testing::kAgent)->text();
      ASSERT_TRUE(fs.create_dir_all(run));
      // Codex's app server stands for the listing of what its MCP client
      // made of each server (codex_mcp_status).
      std::vector<std::vector<std::string>> starts = {{"--version"}, {"mcp", "list"}};
      if (command == std::string_view("codex")) starts.push_back({"app-server"});
      for (const std::vector<std::string>& args : starts) {
        std::string started = command;
        for (const std::string& arg : args) started += " " + arg;
        const std::string what = started + ", " + plan.name;
        // The link on the search path, as a launch finds the program, and
        // the launch's arguments before the words.
        domain::SpawnSpec spec{*cli::real_agent_cli(command), {}, run, {}, {}, {}};
        // TMPDIR away from the run folder: Codex will not keep its home
        // beneath the system's temporary folder.
        spec.env = {{"PATH", search}, {"HOME", home.path()}, {"TMPDIR", root / "system-tmp"}};
        McpConfigInputs mcp{run, root.path(), runtime, plan.permissions, fs, nullptr};
        ASSERT_TRUE(apply_mcp_config(profile, mcp, spec)) << what;
        ProjectionInputs projection{root.path(), run, plan.permissions, domain::NetworkPolicy::Deny,
                                    fs};
        ASSERT_TRUE(apply_permission_projection(&registry, profile, projection, spec)) << what;
        apply_sandbox_plan(spec, plan.permissions, root.path());
        ASSERT_TRUE(confine_to_quarters(spec, root.path(), testing::kAgent, "alice", fs, &profile))
            << what;
        if (spec.sandbox) domain::reach_socket(*spec.sandbox, runtime.endpoint);
        // Its folder trusted unconfined too, as a confined launch records
        // it, so that the two starts differ only by the confinement.
        trust_claude_folder_before_launch(spec, profile, root.path(), fs);
        if (!spec.sandbox && command == std::string_view("claude")) {
          ASSERT_TRUE(record_claude_folder_trust(fs, home / ".claude.json",
                                                 std::filesystem::canonical(run).string()))
              << what;
        }
        ASSERT_EQ(spec.sandbox.has_value(), plan.permissions.has_value()) << what;
        if (spec.sandbox) {
          ASSERT_TRUE(spec.sandbox->restricts()) << what;
        }

        if (args.front() == "app-server")
          spec = testing::codex_mcp_status(spec);
        else
          spec.args.insert(spec.args.end(), args.begin(), args.end());

        const infrastructure::SpawnLine line = testing::spawn_line(spec);
        infrastructure::ChildOptions options;
        options.null_stdin = true;
        options.keep_stderr = true;
        auto ran = infrastructure::run_child(line, options, enforcer);
        ASSERT_TRUE(ran) << what << ": " << ran.error().message();
        std::string out;
        for (const std::string& l : ran->lines) out += l + "\n";
        const std::string all = out + ran->stderr_text;
        EXPECT_EQ(ran->status.code, 0) << what << ":\n" << all;
        for (const char* complaint : complaints)
          EXPECT_EQ(all.find(complaint), std::string::npos)
              << what << " said " << complaint << ":\n"
              << all;
        // Whole lines, each server's state included: unconfined, Kavo's
        // server is listed connected.
        if (!plan.permissions) {
          unconfined[started] = out;
          if (args.front() != "--version") {
            std::string kavo;
            std::istringstream lines(out);
            for (std::string l; std::getline(lines, l);)
              if (l.find("kavo") != std::string::npos && kavo.empty()) kavo = l;
            if (command != std::string_view("codex") || args.front() == "app-server") {
              EXPECT_NE(kavo.find(connected), std::string::npos) << what << ":\n" << all;
            }
          }
        } else {
          EXPECT_EQ(out, unconfined[started]) << what << ":\n" << all;
        }

        // In a terminal, as a desktop launch starts it.
        if (args.front() != "--version" || !spec.sandbox || ran->lines.empty()) continue;
        auto id = terminals->spawn(spec, 24, 80);
        ASSERT_TRUE(id) << what << ": " << id.error().message();
        auto stream = terminals->subscribe_output(*id);
        auto scroll = terminals->scrollback(*id);
        ASSERT_TRUE(stream && scroll) << what;
        std::string shown(scroll->begin(), scroll->end());
        while (auto chunk = (*stream)->next()) shown.append(chunk->begin(), chunk->end());
        auto status = terminals->wait(*id);
        ASSERT_TRUE(status) << what;
        EXPECT_EQ(status->code, 0) << what << " in a terminal:\n" << shown;
        EXPECT_NE(shown.find(ran->lines.front()), std::string::npos) << what << " in a terminal:\n"
                                                                     << shown;

        // A shell of the program, as its tools run one: it reads the
        // project and runs git, and the denied tree shows empty.
        if (plan.permissions && std::string_view(plan.name) == "read deny") {
          infrastructure::SpawnLine shell = line;
          shell.program = "/bin/sh";
          shell.args = {"-c", "cd " + root.path() + " && cat README.md && git status --porcelain" +
                                  " && git log --oneline && ! grep -rq TOPSECRET secrets"};
          auto read = infrastructure::run_child(shell, options, enforcer);
          ASSERT_TRUE(read) << what << ": " << read.error().message();
          std::string said = read->stderr_text;
          for (const std::string& l : read->lines) said += l + "\n";
          EXPECT_EQ(read->status.code, 0) << what << ", its shell:\n" << said;
          EXPECT_NE(said.find("a line"), std::string::npos) << what << ", its shell:\n" << said;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavo::application
