#include "application/agent/lifecycle/mcp_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "application/agent/lifecycle/codex_config.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application {
namespace {

namespace tt = infrastructure::testing;
using testing::kRuntime;

TEST(McpConfig, DeclarationGolden) {
  testing::expect_golden("mcp_runtime.json",
                         mcp_server_declaration(domain::McpTransport::Stdio, kRuntime));
  testing::expect_golden("mcp_default.json",
                         mcp_server_declaration(domain::McpTransport::Stdio, std::nullopt));
  // Socket changes the transport word only; quotes and backslashes are
  // escaped, other characters kept.
  domain::McpRuntime odd = kRuntime;
  odd.executable = "/opt/k\"a\\v\u00e9/kavo";
  const std::string socket = mcp_server_declaration(domain::McpTransport::Socket, odd);
  EXPECT_NE(socket.find("\"command\": \"/opt/k\\\"a\\\\v\u00e9/kavo\",\n"), std::string::npos);
  EXPECT_NE(socket.find("\"transport\": \"socket\"\n"), std::string::npos);
}

// One launch's MCP step in a fresh run folder under a temporary root.
class McpStep : public ::testing::Test {
 protected:
  McpStep() { EXPECT_TRUE(fs_.create_dir_all(run_)); }

  AppResult<void> apply(const domain::AgentProfile& profile,
                        const std::optional<domain::McpRuntime>& runtime,
                        domain::FileSystem* fs = nullptr) {
    const std::optional<domain::EffectivePermissions> none;
    McpConfigInputs in{run_, root_, runtime, none, fs ? *fs : fs_, nullptr};
    return apply_mcp_config(profile, in, spec_);
  }
  std::string file(std::string_view rel) const { return tt::slurp(join(run_, rel)); }

  tt::TempDir tmp_;
  std::string root_ = tmp_.path();
  std::string run_ = join(root_, ".kavoi/run/" + testing::kAgent.to_string());
  infrastructure::LocalFileSystem fs_;
  domain::SpawnSpec spec_{"p", {"--a"}, "/", {{"CODEX_HOME", "/old"}, {"X", "1"}}, {}, {}};
};

TEST_F(McpStep, Strategies) {
  auto mcp = [](std::string config) {
    return testing::profile(testing::kAgentsMd,
                            R"("mcp":{"config":)" + config + R"(,"transport":"stdio"})");
  };
  const std::string decl_runtime = mcp_server_declaration(domain::McpTransport::Stdio, kRuntime);
  const std::string decl_default =
      mcp_server_declaration(domain::McpTransport::Stdio, std::nullopt);
  const std::string old = "{\"mcpServers\":{\"other\":{}}}";
  struct Case {
    std::string name;
    domain::AgentProfile profile;
    bool runtime;
    std::optional<std::string> present;  // the file's content before the step
    std::string target;
    std::string after;  // the file's content after the step ("" when absent)
    std::vector<std::string> args;
    domain::EnvPairs env;
  };
  const domain::EnvPairs env0 = {{"CODEX_HOME", "/old"}, {"X", "1"}};
  const std::string table_rt =
      domain::mcp_server_wiring(domain::McpTransport::Stdio, kRuntime).to_config_toml();
  const std::string table_def =
      domain::mcp_server_wiring(domain::McpTransport::Stdio, std::nullopt).to_config_toml();
  const std::string codex_home = run_ + "/.codex";
  // Claude Code is told on its command line that the declared server is approved.
  const std::vector<std::string> claude_args = {"--a", "--settings",
                                                std::string(kClaudeMcpApproval)};
  auto with_home = [&](std::string value) {
    return domain::EnvPairs{{"CODEX_HOME", value}, {"X", "1"}};
  };
  const std::vector<Case> cases = {
      {"no capability",
       testing::profile(testing::kAgentsMd, ""),
       true,
       std::nullopt,
       ".mcp.json",
       "",
       {"--a"},
       env0},
      {"config file, runtime, absent", testing::claude_code(), true, std::nullopt, ".mcp.json",
       decl_runtime, claude_args, env0},
      {"config file, runtime, present: replaced whole", testing::claude_code(), true, old,
       ".mcp.json", decl_runtime, claude_args, env0},
      {"config file, no runtime, absent", testing::claude_code(), false, std::nullopt, ".mcp.json",
       decl_default, claude_args, env0},
      {"config file, no runtime, present: kept", testing::claude_code(), false, old, ".mcp.json",
       old, claude_args, env0},
      {"config file in a subfolder: the folder is made",
       mcp(R"({"strategy":"configFile","target":"cfg/mcp.json"})"),
       true,
       std::nullopt,
       "cfg/mcp.json",
       decl_runtime,
       {"--a"},
       env0},
      {"flag",
       mcp(R"({"strategy":"flag","flag":"--mcp-dir"})"),
       true,
       std::nullopt,
       ".mcp.json",
       "",
       {"--a", "--mcp-dir", run_},
       env0},
      {"env: appended even when the name is there",
       mcp(R"({"strategy":"env","var":"X"})"),
       false,
       std::nullopt,
       ".mcp.json",
       "",
       {"--a"},
       {{"CODEX_HOME", "/old"}, {"X", "1"}, {"X", run_}}},
      {"toml, runtime, absent: the folder made on a first launch",
       testing::codex(),
       true,
       std::nullopt,
       ".codex/config.toml",
       codex_config_toml(std::nullopt, table_rt, run_, root_),
       {"--a"},
       with_home(codex_home)},
      {"toml, runtime, present: merged",
       testing::codex(),
       true,
       "model = \"o3\"\n",
       ".codex/config.toml",
       codex_config_toml("model = \"o3\"\n", table_rt, run_, root_),
       {"--a"},
       with_home(codex_home)},
      {"toml, runtime, not UTF-8: replaced",
       testing::codex(),
       true,
       "model = \"\xff\"\n",
       ".codex/config.toml",
       codex_config_toml(std::nullopt, table_rt, run_, root_),
       {"--a"},
       with_home(codex_home)},
      {"toml, no runtime, absent",
       testing::codex(),
       false,
       std::nullopt,
       ".codex/config.toml",
       codex_config_toml(std::nullopt, table_def, run_, root_),
       {"--a"},
       with_home(codex_home)},
      {"toml, no runtime, present: kept",
       testing::codex(),
       false,
       "model = \"o3\"\n",
       ".codex/config.toml",
       "model = \"o3\"\n",
       {"--a"},
       with_home(codex_home)},
      {"toml home in a deeper folder",
       mcp(R"({"strategy":"tomlConfigHome","target":"a\\b/c.toml","home_env":"H"})"),
       false,
       std::nullopt,
       "a\\b/c.toml",
       codex_config_toml(std::nullopt, table_def, run_, root_),
       {"--a"},
       {{"CODEX_HOME", "/old"}, {"X", "1"}, {"H", run_ + "/a\\b"}}},
      {"OpenCode strategy without the OpenCode adapter: nothing",
       mcp(R"({"strategy":"openCodeConfig","target":"opencode.json"})"),
       true,
       std::nullopt,
       "opencode.json",
       "",
       {"--a"},
       env0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(run_);
    ASSERT_TRUE(fs_.create_dir_all(run_));
    spec_ = {"p", {"--a"}, "/", env0, {}, {}};
    if (c.present) tt::spit(join(run_, c.target), *c.present);
    ASSERT_TRUE(apply(c.profile, c.runtime ? std::optional(kRuntime) : std::nullopt)) << c.name;
    EXPECT_EQ(file(c.target), c.after) << c.name;
    EXPECT_EQ(spec_.args, c.args) << c.name;
    EXPECT_EQ(spec_.env, c.env) << c.name;
  }
}

// A Codex file that cannot be read is not taken for an empty one: the
// user's lines stay, and the program is still pointed at the folder.
TEST_F(McpStep, UnreadableCodexFileIsLeftAlone) {
  const std::string path = join(run_, ".codex/config.toml");
  const std::string mine = "model = \"o3\"\n[tui]\nx = 1\n";
  tt::spit(path, mine);
  testing::BrokenReadFs broken(path);
  ASSERT_TRUE(apply(testing::codex(), kRuntime, &broken));
  EXPECT_EQ(tt::slurp(path), mine);
  EXPECT_EQ(spec_.env, (domain::EnvPairs{{"CODEX_HOME", run_ + "/.codex"}, {"X", "1"}}));
}

// The agent writes its Codex home: what it leaves at the file is refused
// at once, left as it is, and the program is still pointed at the folder.
TEST_F(McpStep, APlantedCodexFileIsNeitherWaitedOnNorFollowedNorReadWhole) {
  const std::string path = join(run_, ".codex/config.toml");
  const std::string outside = join(root_, "outside.toml");
  tt::spit(outside, "model = \"theirs\"\n");
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link", [&] { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"past the bound",
       [&] {
         tt::spit(path, "");
         std::filesystem::resize_file(path, kCliConfigMaxBytes + 1);
       }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(join(run_, ".codex"));
    std::filesystem::remove(path);
    plant();
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    spec_.env.clear();
    ASSERT_TRUE(apply(testing::codex(), kRuntime));
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(spec_.env.front(),
              (std::pair<std::string, std::string>{"CODEX_HOME", run_ + "/.codex"}));
  }
  EXPECT_EQ(tt::slurp(outside), "model = \"theirs\"\n");
}

// Writes that fail are dropped and the launch goes on.
TEST_F(McpStep, FailedWritesAreDropped) {
  tt::spit(join(run_, ".codex"), "a file where the folder goes");
  ASSERT_TRUE(apply(testing::codex(), kRuntime));
  EXPECT_EQ(spec_.env.front(),
            (std::pair<std::string, std::string>{"CODEX_HOME", run_ + "/.codex"}));
  std::filesystem::create_directories(join(run_, ".mcp.json"));
  ASSERT_TRUE(apply(testing::claude_code(), kRuntime));
  EXPECT_TRUE(std::filesystem::is_directory(join(run_, ".mcp.json")));
}

}  // namespace
}  // namespace kavo::application
