// A confined agent asks Kavo, through the real `kavo mcp-server` bridge and
// the MCP server of a real core, for the project context file it has
// planted: Kavo reads nothing the agent could not read itself, follows no
// link out of the project, waits on no FIFO and reads nothing past its
// bound, and goes on answering.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "application/orchestrator/context_guard.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "backend/core/modules/runtime.hpp"
#include "desktop/testing/bridge_process.hpp"
#include "desktop/testing/test_core.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_processes.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/store/permission.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace infra = infrastructure;
namespace fs = std::filesystem;

// One answer line from `fd`; empty when none came before the deadline.
std::string answer_line(int fd) { return desktop::testing::read_line_within(fd, 30'000); }

domain::PermissionRule rule(domain::Capability c, domain::Effect e,
                            std::vector<std::string> globs) {
  domain::PermissionRule r{c, e, {}, {}};
  for (auto& g : globs) r.paths.push_back(domain::Glob{std::move(g)});
  return r;
}

TEST(ConfinedContextRead, KavoReadsForAnAgentOnlyWhatItCouldReadItself) {
  if (infra::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  infra::testing::TempDir dir;
  const std::string root = dir / "project";
  const std::string outside = dir / "outside/secret.md";
  infra::testing::spit(outside, "not yours\n");
  infra::testing::spit(root + "/docs/guide.md", "# Guide\n");
  infra::testing::spit(root + "/secret/key.md", "key\n");
  const domain::Project project = infra::testing::project_in(root);
  desktop::testing::TestCore test_core(dir / "core");
  const auto& core = test_core.core;
  const domain::AgentId agent = infra::testing::agent_id(1);

  // Reading and writing in the project only, the secret folder denied.
  domain::PermissionSet set;
  set.fallback = domain::Posture::Deny;
  for (const auto c : {domain::Capability::Read, domain::Capability::Write})
    set.rules.push_back(rule(c, domain::Effect::Allow, {"CLAUDE.md", "docs/**"}));
  set.rules.push_back(rule(domain::Capability::Read, domain::Effect::Deny, {"secret/**"}));
  domain::ProjectPermissions permissions;
  permissions.set_agent_permissions(agent, set);
  auto files = std::make_shared<infra::LocalFileSystem>();
  ASSERT_TRUE(
      infra::store::permission::FsPermissionStore(files).save_permissions(project, permissions));
  domain::AgentManifest manifest;
  manifest.agents.push_back(application::testing::agent_entry(agent, "dev"));
  ASSERT_TRUE(core->ports->agent_contexts->save_manifest(project, manifest));

  core->runtime->ensure_mcp_server(project);
  const auto endpoint = infra::mcp_endpoint_in(project.id, {dir / "core/run"});
  ASSERT_TRUE(endpoint);

  // The agent's confinement, as a launch builds it; the bridge and the
  // sanitizer's runtime need their own files to start at all.
  std::optional<domain::SandboxPlan> plan =
      domain::compile_sandbox_plan(permissions.resolve_for(agent), root);
  ASSERT_TRUE(plan && plan->restricts());
  domain::confine_agent(*plan, {});
  for (const std::string& path :
       {std::string(KAVO_EXE), std::string(KAVO_TESTDATA_DIR), std::string("/proc")})
    domain::add_grant(*plan, path, domain::PathAccess{domain::PathAccess::kRead});
  std::optional<desktop::testing::Child> bridge;
  std::optional<desktop::testing::Child> cat;
  std::thread([&] {
    ASSERT_TRUE(infra::LandlockSandbox(false).enforce(*plan));
    cat.emplace("/bin/cat", std::vector<std::string>{outside});
    bridge.emplace(
        std::string(KAVO_TESTDATA_DIR) + "/agent.sh",
        std::vector<std::string>{KAVO_EXE, "mcp-server", "--endpoint", *endpoint, "--project",
                                 infra::project_hex(project.id), "--requester", agent.to_string()});
  }).join();
  ASSERT_TRUE(cat && bridge);
  // The agent itself cannot read the file outside.
  const desktop::testing::Finished refused = cat->finish();
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.out, "");

  const auto processes = core->ports->agent_processes;
  processes->register_process(bridge->pid(), domain::AgentProcess{project.id, agent.to_string()});
  ASSERT_TRUE(bridge->write("go\n"));
  ASSERT_TRUE(bridge->write(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n"));
  ASSERT_NE(answer_line(bridge->stdout_fd()), "");

  const std::string claude = root + "/CLAUDE.md";
  const auto link = [&](std::string target) {
    return [&, target] { ASSERT_EQ(::symlink(target.c_str(), claude.c_str()), 0); };
  };
  struct Case {
    std::string name;
    std::function<void()> plant;
    // The text the tool answers, and whether it is an error.
    std::string text;
    bool error;
  };
  const Case cases[] = {
      {"plain file", [&] { infra::testing::spit(claude, "# Project\n"); }, "# Project\n", false},
      {"link inside the project", link("docs/guide.md"), "# Guide\n", false},
      {"absolute link inside the project", link(root + "/docs/guide.md"), "# Guide\n", false},
      {"link outside the project", link(outside),
       "invalid input: " + claude + " is a link to " + outside + ", which leaves the project",
       true},
      {"link into a denied folder", link("secret/key.md"),
       fmt::format("invalid input: {} leads to {}/secret/key.md, which your permissions do not "
                   "let you read",
                   claude, root),
       true},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(claude.c_str(), 0600), 0); },
       "invalid input: " + claude + " is a FIFO, not a regular file", true},
      {"link to /dev/zero", link("/dev/zero"),
       "invalid input: " + claude + " is a link to /dev/zero, which leaves the project", true},
      {"past the bound",
       [&] {
         infra::testing::spit(claude, "");
         fs::resize_file(claude, application::kContextFileMaxBytes + 1);
       },
       fmt::format("invalid input: {} is larger than {} bytes, the most read here", claude,
                   application::kContextFileMaxBytes),
       true},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(claude);
    c.plant();
    // The read and an unrelated request side by side: both are answered.
    const int read_id = ++id, other_id = ++id;
    ASSERT_TRUE(bridge->write(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kavo_context_read","arguments":{{}}}}}})"
        "\n"
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kavo_list_agents","arguments":{{}}}}}})"
        "\n",
        read_id, other_id)));
    std::map<std::uint64_t, json::Value> answers;
    for (int i = 0; i < 2; ++i) {
      const std::string line = answer_line(bridge->stdout_fd());
      const auto answer = json::parse(line);
      ASSERT_TRUE(answer && answer->find("id") && answer->find("result")) << line;
      answers[answer->find("id")->as_unsigned()] = *answer->find("result");
    }
    const json::Value& read = answers[static_cast<std::uint64_t>(read_id)];
    EXPECT_EQ(read.find("content")->as_array().front().find("text")->as_string(), c.text);
    EXPECT_EQ(read.find("isError")->as_bool(), c.error);
    EXPECT_FALSE(answers[static_cast<std::uint64_t>(other_id)].find("isError")->as_bool());
  }

  const pid_t pid = bridge->pid();
  bridge->close_stdin();
  EXPECT_EQ(bridge->finish().status, 0);
  processes->remove_process(pid);
  core->runtime->stop_mcp_server(project.id);
}

}  // namespace
}  // namespace kavo::desktop
