#include "application/agent/lifecycle/projection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "application/agent/lifecycle/codex_config.hpp"
#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"

namespace kavo::application {
namespace {

namespace tt = infrastructure::testing;
using domain::ProjectorKey;

PermissionProjectorRegistry real_projectors() {
  return PermissionProjectorRegistry::create()
      .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
      .with(std::make_shared<infrastructure::CodexPermissionProjector>());
}

TEST(Projection, Registry) {
  auto first = std::make_shared<infrastructure::CodexPermissionProjector>();
  auto second = std::make_shared<infrastructure::CodexPermissionProjector>();
  const auto registry = PermissionProjectorRegistry::create().with(first).with(second);
  EXPECT_EQ(registry.get(ProjectorKey::Codex), second);
  EXPECT_EQ(registry.get(ProjectorKey::Claude), nullptr);
  EXPECT_EQ(PermissionProjectorRegistry::create().get(ProjectorKey::Codex), nullptr);
}

TEST(Projection, KeySelection) {
  auto target = [](std::string t) {
    return R"({"strategy":"conventionFile","target":")" + t + R"("})";
  };
  const std::string toml_mcp =
      R"("mcp":{"config":{"strategy":"tomlConfigHome","target":"c.toml","home_env":"H"},"transport":"stdio"})";
  const std::string file_mcp =
      R"("mcp":{"config":{"strategy":"configFile","target":".mcp.json"},"transport":"stdio"})";
  struct Case {
    std::string injection, fields;
    std::optional<ProjectorKey> key;
  };
  const std::vector<Case> cases = {
      {target("AGENTS.md"), R"("projector":"claude","structuredAdapter":"codex")",
       ProjectorKey::Claude},
      {target("CLAUDE.md"), R"("projector":"codex")", ProjectorKey::Codex},
      {target("CLAUDE.md"), "", ProjectorKey::Claude},
      {target("Claude.MD"), "", ProjectorKey::Claude},
      {target("docs/claude.md"), "", ProjectorKey::Claude},
      {target("docs\\\\CLAUDE.md"), "", ProjectorKey::Claude},
      {target("CLAUDE.md.bak"), "", std::nullopt},
      {target("notclaude.md"), "", std::nullopt},
      {target("claude.md/"), "", std::nullopt},
      {target("AGENTS.md"), R"("structuredAdapter":"codex")", ProjectorKey::Codex},
      {target("AGENTS.md"), toml_mcp, ProjectorKey::Codex},
      {target("AGENTS.md"), file_mcp, std::nullopt},
      {R"({"strategy":"stdin"})", R"("structuredAdapter":"claude")", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(select_projector_key(testing::profile(c.injection, c.fields)), c.key)
        << c.injection << " " << c.fields;
}

TEST(Projection, Request) {
  constexpr std::string_view kCodex =
      R"("codexProvider":{"providerId":"corp","model":"gpt-5","apiKeyRef":"k","custom":{"baseUrl":"https://llm.corp/v1"}})";
  constexpr std::string_view kClaude =
      R"("claudeProvider":{"providerId":"anthropic","model":"opus","apiKeyRef":"c"})";
  struct Case {
    std::string fields;
    domain::ProjectionContext request;
  };
  const std::vector<Case> cases = {
      {"", {"/p", "/r", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {std::string(kClaude), {"/p", "/r", "opus", std::nullopt, std::nullopt, std::nullopt}},
      {std::string(kCodex) + "," + std::string(kClaude),
       {"/p", "/r", "gpt-5", "corp", "https://llm.corp/v1", "OPENAI_API_KEY"}},
      {R"("codexProvider":{"providerId":"openai","model":"o3","apiKeyRef":"k"})",
       {"/p", "/r", "o3", "openai", std::nullopt, "OPENAI_API_KEY"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(projection_request(testing::profile(testing::kAgentsMd, c.fields), "/p", "/r"),
              c.request)
        << c.fields;
}

class ProjectionStep : public ::testing::Test {
 protected:
  ProjectionStep() { EXPECT_TRUE(fs_.create_dir_all(run_)); }

  AppResult<void> apply(const domain::AgentProfile& profile,
                        std::optional<domain::EffectivePermissions> permissions,
                        std::optional<domain::NetworkPolicy> network,
                        const PermissionProjectorRegistry* registry,
                        domain::FileSystem* fs = nullptr) {
    ProjectionInputs in{root_, run_, permissions, network, fs ? *fs : fs_};
    return apply_permission_projection(registry, profile, in, spec_);
  }

  tt::TempDir tmp_;
  std::string root_ = tmp_.path();
  std::string run_ = join(root_, ".kavoi/run/" + testing::kAgent.to_string());
  infrastructure::LocalFileSystem fs_;
  domain::SpawnSpec spec_{"p", {"--a"}, "/", {{"CODEX_SANDBOX_NETWORK_DISABLED", "x"}, {"Y", "1"}},
                          {},  {}};
  const PermissionProjectorRegistry registry_ = real_projectors();
};

TEST_F(ProjectionStep, Cases) {
  const domain::EffectivePermissions ask{{}, domain::Posture::Ask};
  infrastructure::CodexPermissionProjector codex;
  infrastructure::ClaudePermissionProjector claude;
  const domain::ProjectionContext request{root_, run_, {}, {}, {}, {}};
  const auto codex_out = codex.project(ask, false, request);
  const auto claude_out = claude.project(ask, false, request);
  const std::string claude_text =
      std::get<domain::ProjectedFile::WholeFile>(claude_out.files.at(0).value).content;
  const auto& merge = std::get<domain::ProjectedFile::ManagedMerge>(codex_out.files.at(0).value);

  struct Case {
    std::string name;
    domain::AgentProfile profile;
    const PermissionProjectorRegistry* registry;
    std::optional<std::string> toml_before;
    std::string claude_file, toml_file;  // "" when absent
    std::vector<std::string> args;
    domain::EnvPairs env;
  };
  const domain::EnvPairs env0 = {{"CODEX_SANDBOX_NETWORK_DISABLED", "x"}, {"Y", "1"}};
  const domain::EnvPairs env1 = {{"CODEX_SANDBOX_NETWORK_DISABLED", "1"}, {"Y", "1"}};
  std::vector<std::string> codex_args = {"--a"};
  codex_args.insert(codex_args.end(), codex_out.args.begin(), codex_out.args.end());
  const std::string user = "model = \"o3\"\n[tui]\nx = 1\n";
  const std::vector<Case> cases = {
      {"no registry", testing::codex(), nullptr, std::nullopt, "", "", {"--a"}, env0},
      {"no key",
       testing::profile(testing::kAgentsMd, ""),
       &registry_,
       std::nullopt,
       "",
       "",
       {"--a"},
       env0},
      {"Claude: the settings file, its folder made",
       testing::claude_code(),
       &registry_,
       std::nullopt,
       claude_text,
       "",
       {"--a"},
       env0},
      {"Codex: merged into a missing file", testing::codex(), &registry_, std::nullopt, "",
       merge_managed_toml("", merge.managed_tables, merge.managed_keys, merge.content), codex_args,
       env1},
      {"Codex: merged into the user's file", testing::codex(), &registry_, user, "",
       merge_managed_toml(user, merge.managed_tables, merge.managed_keys, merge.content),
       codex_args, env1},
      {"Codex: a file that is not UTF-8 is replaced", testing::codex(), &registry_,
       "model = \"\xfe\"\n", "",
       merge_managed_toml("", merge.managed_tables, merge.managed_keys, merge.content), codex_args,
       env1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(run_);
    ASSERT_TRUE(fs_.create_dir_all(run_));
    spec_.args = {"--a"};
    spec_.env = env0;
    if (c.toml_before) tt::spit(run_ + "/.codex/config.toml", *c.toml_before);
    ASSERT_TRUE(apply(c.profile, ask, domain::NetworkPolicy::Deny, c.registry)) << c.name;
    EXPECT_EQ(tt::slurp(run_ + "/.claude/settings.local.json"), c.claude_file) << c.name;
    EXPECT_EQ(tt::slurp(run_ + "/.codex/config.toml"), c.toml_file) << c.name;
    EXPECT_EQ(spec_.args, c.args) << c.name;
    EXPECT_EQ(spec_.env, c.env) << c.name;
  }
}

// Codex relies on Kavo's confinement only where the launch applies it:
// without Landlock its own sandbox stays as the posture gives it; confined,
// with the network off, only the network switch of its sandbox stays.
TEST_F(ProjectionStep, CodexRelinquishesItsSandboxOnlyToAConfinementTheLaunchApplies) {
  domain::PermissionRule src{domain::Capability::Write, domain::Effect::Allow, {}, {}};
  src.paths.push_back(domain::Glob{"src/**"});
  const std::optional<domain::EffectivePermissions> writes_src =
      domain::EffectivePermissions{{src}, domain::Posture::Ask};
  struct Case {
    std::string name;
    bool confinement_available;
    domain::NetworkPolicy network;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // in the configuration
  };
  const std::vector<Case> cases = {
      {"no Landlock",
       false,
       domain::NetworkPolicy::Deny,
       {"--sandbox", "workspace-write", "--ask-for-approval", "on-request", "--add-dir", root_},
       {"sandbox_mode = \"workspace-write\"", "network_access = false"}},
      {"confined, the network off",
       true,
       domain::NetworkPolicy::Deny,
       {"--ask-for-approval", "on-request"},
       {"default_permissions = \"kavo-network-off\"", "[permissions.kavo-network-off.network]",
        "enabled = false"}},
      {"confined, the network on",
       true,
       domain::NetworkPolicy::Allow,
       {"--sandbox", "danger-full-access", "--ask-for-approval", "on-request"},
       {"sandbox_mode = \"danger-full-access\"", "network_access = true"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(run_);
    ASSERT_TRUE(fs_.create_dir_all(run_));
    spec_.args.clear();
    ProjectionInputs in{root_, run_, writes_src, c.network, fs_, c.confinement_available};
    ASSERT_TRUE(apply_permission_projection(&registry_, testing::codex(), in, spec_)) << c.name;
    EXPECT_EQ(spec_.args, c.args) << c.name;
    const std::string toml = tt::slurp(run_ + "/.codex/config.toml");
    for (const std::string& line : c.lines)
      EXPECT_NE(toml.find(line + "\n"), std::string::npos) << c.name << ": " << line << "\n"
                                                           << toml;
  }
}

// Only a missing file is empty: any other read failure ends the launch
// before the user's lines are overwritten.
TEST_F(ProjectionStep, UnreadableFileFailsTheLaunch) {
  const std::string path = run_ + "/.codex/config.toml";
  tt::spit(path, "model = \"o3\"\n");
  testing::BrokenReadFs broken(path);
  const auto done = apply(testing::codex(), std::nullopt, std::nullopt, &registry_, &broken);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "filesystem error: filesystem io failed: " + path + ": EIO");
  EXPECT_EQ(tt::slurp(path), "model = \"o3\"\n");
  EXPECT_EQ(spec_.args, (std::vector<std::string>{"--a"}));
}

TEST_F(ProjectionStep, UnwritableFileFailsTheLaunch) {
  tt::spit(run_ + "/.claude", "a file where the folder goes");
  const domain::EffectivePermissions ask{{}, domain::Posture::Ask};
  const auto made = apply(testing::claude_code(), ask, std::nullopt, &registry_);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), "FILESYSTEM");
  std::filesystem::create_directories(run_ + "/.codex/config.toml");
  const auto written = apply(testing::codex(), std::nullopt, std::nullopt, &registry_);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), "FILESYSTEM");
}

// The Codex reference profile: the MCP step, then the projection, write
// the same file in one launch; a second launch writes it again.
TEST_F(ProjectionStep, CodexReferenceLaunchGolden) {
  const std::string disk_run = run_;
  // The temporary root reads as /home/u/proj in the golden files.
  auto file = [&] {
    std::string text = tt::slurp(disk_run + "/.codex/config.toml");
    for (std::size_t at; (at = text.find(root_)) != std::string::npos;)
      text.replace(at, root_.size(), "/home/u/proj");
    return text;
  };
  auto launch = [&] {
    spec_ = {"codex", {}, disk_run, {}, {}, {}};
    const domain::EffectivePermissions ask{{}, domain::Posture::Ask};
    const std::optional<domain::EffectivePermissions> perms = ask;
    McpConfigInputs mcp{disk_run, root_, testing::kRuntime, perms, fs_, nullptr};
    ASSERT_TRUE(apply_mcp_config(testing::codex(), mcp, spec_));
    ASSERT_TRUE(apply(testing::codex(), perms, domain::NetworkPolicy::Allow, &registry_));
  };
  launch();
  testing::expect_golden("codex_launch.toml", file());
  EXPECT_EQ(spec_.env, (domain::EnvPairs{{"CODEX_HOME", disk_run + "/.codex"},
                                         {"CODEX_SANDBOX_NETWORK_DISABLED", "0"}}));
  launch();
  testing::expect_golden("codex_launch_second.toml", file());
}

}  // namespace
}  // namespace kavo::application
