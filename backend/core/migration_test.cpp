#include "backend/core/migration.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "application/agent/catalogue.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/project_at.hpp"
#include "backend/core/claude_settings.hpp"
#include "backend/core/mcp_writers.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend::core {
namespace {

using domain::AgentProfile;
using domain::ContextInjection;
using domain::McpConfigStrategy;
using infrastructure::testing::exists;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;

AgentProfile reference(std::string_view key) {
  for (auto& p : application::reference_profiles())
    if (p.id == application::reference_profile_id(key)) return p;
  ADD_FAILURE() << key;
  return {};
}

AgentProfile custom(int n, std::optional<domain::StructuredAdapter> adapter, std::string convention,
                    McpConfigStrategy::Variant strategy) {
  AgentProfile p;
  p.id =
      domain::ProfileId::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-9000-{:012}", n)));
  p.name = "custom";
  p.command = "x";
  p.context_injection = ContextInjection{ContextInjection::ConventionFile{std::move(convention)}};
  p.structured_adapter = adapter;
  p.mcp =
      domain::McpCapability{McpConfigStrategy{std::move(strategy)}, domain::McpTransport::Stdio};
  return p;
}

TEST(RuntimeClass, ByAdapterOrConventionFileAndStrategy) {
  using A = domain::StructuredAdapter;
  const McpConfigStrategy::Variant json = McpConfigStrategy::ConfigFile{".mcp.json"};
  const McpConfigStrategy::Variant toml =
      McpConfigStrategy::TomlConfigHome{".codex/config.toml", "H"};
  const McpConfigStrategy::Variant flag = McpConfigStrategy::Flag{"--mcp"};
  struct Case {
    std::string name;
    AgentProfile profile;
    RuntimeClass want;
  };
  const Case cases[] = {
      {"reference claude", reference("claude"), RuntimeClass::Claude},
      {"reference codex", reference("codex"), RuntimeClass::Codex},
      {"opencode with CLAUDE.md", custom(1, A::OpenCode, "CLAUDE.md", json), RuntimeClass::Claude},
      {"claude.md in a sub-folder, backslash", custom(2, std::nullopt, "docs\\Claude.MD", json),
       RuntimeClass::Claude},
      {"claude adapter, flag strategy", custom(3, A::Claude, "x.md", flag), RuntimeClass::None},
      {"codex adapter, json strategy", custom(4, A::Codex, "x.md", json), RuntimeClass::None},
      {"agents.md, toml", custom(5, std::nullopt, "sub/agents.md", toml), RuntimeClass::Codex},
      {"CLAUDE.md.bak", custom(6, std::nullopt, "CLAUDE.md.bak", json), RuntimeClass::None},
      {"opencode reference", reference("opencode-llamacpp"), RuntimeClass::None},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime_class(c.profile), c.want) << c.name;
}

struct Agent {
  int n;
  domain::ProfileId profile;
  bool run_dir = true;
};

// A project on disk with agents, their profiles and their run folders.
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    profile_store->put({reference("claude"), reference("codex"),
                        custom(7, domain::StructuredAdapter::Claude, "CLAUDE.md",
                               McpConfigStrategy::ConfigFile{"../escape.json"}),
                        custom(8, domain::StructuredAdapter::Codex, "AGENTS.md",
                               McpConfigStrategy::TomlConfigHome{"/abs/config.toml", "H"})});
  }

  domain::AgentId agent_id(int n) const {
    return domain::AgentId::from_uuid(
        *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)));
  }
  std::string run(int n) const { return fmt::format("{}/.kavoi/run/{}", dir.path(), agent_id(n)); }

  void set_agents(const std::vector<Agent>& agents) {
    domain::AgentManifest manifest;
    for (const auto& a : agents) {
      domain::ManifestEntry e;
      e.agent_id = agent_id(a.n);
      e.name = fmt::format("a{}", a.n);
      e.md_path = fmt::format("agents/a{}.md", a.n);
      e.profile_id = a.profile;
      manifest.agents.push_back(e);
      if (a.run_dir) std::filesystem::create_directories(run(a.n));
    }
    contexts->put(project, manifest);
  }

  void migrate() { migrate_run_dirs(project, list_agents, list_profiles, runtime_for); }

  domain::McpRuntime runtime(domain::AgentId agent) const {
    return {"/opt/kavo", "/tmp/kavo-mcp/x.sock", "p32", fmt::format("{}", agent)};
  }

  TempDir dir;
  // Stored with a trailing "/": contents name the root as stored.
  domain::Project project = application::testing::project_at(dir.path() + "/");
  std::shared_ptr<application::testing::FakeAgentContextStore> contexts =
      std::make_shared<application::testing::FakeAgentContextStore>();
  std::shared_ptr<application::testing::FakeProfileStore> profile_store =
      std::make_shared<application::testing::FakeProfileStore>();
  application::ListAgents list_agents{{contexts}};
  application::ListProfiles list_profiles{{profile_store}};
  bool exe_known = true;
  RuntimeFor runtime_for = [this](const domain::Project&,
                                  domain::AgentId agent) -> std::optional<domain::McpRuntime> {
    if (!exe_known) return std::nullopt;
    return runtime(agent);
  };
};

TEST_F(MigrationTest, WritesEachClassItsFilesOnceThenLeavesThemAlone) {
  const auto claude = application::reference_profile_id("claude");
  const auto codex = application::reference_profile_id("codex");
  set_agents({{1, claude}, {2, codex}, {3, claude, false}, {4, domain::ProfileId::new_random()}});
  migrate();

  const std::string root = dir.path() + "/";
  EXPECT_EQ(slurp(run(1) + "/.claude/settings.local.json"),
            json_file_text(claude_settings_seed_value(root)));
  EXPECT_EQ(slurp(run(1) + "/.mcp.json"), json_file_text(wrap_kavo_mcp_server(mcp_server_entry(
                                              reference("claude"), runtime(agent_id(1))))));
  const std::string toml = mcp_server_entry_toml(reference("codex"), runtime(agent_id(2)));
  const std::string first = slurp(run(2) + "/.codex/config.toml");
  EXPECT_EQ(first, codex_config_toml_for_migration(std::nullopt, toml, run(2), root));
  EXPECT_NE(first.find(fmt::format("[projects.\"{}\"]", root)), std::string::npos);
  EXPECT_FALSE(exists(run(3)));
  EXPECT_FALSE(exists(run(4) + "/.claude"));

  // Second run: the Claude files stay; the Codex file loses its blank line
  // once; from the third run on nothing is written.
  struct stat settings_before {
  }, mcp_before{};
  ::stat((run(1) + "/.claude/settings.local.json").c_str(), &settings_before);
  ::stat((run(1) + "/.mcp.json").c_str(), &mcp_before);
  migrate();
  const std::string second = slurp(run(2) + "/.codex/config.toml");
  EXPECT_EQ(second, codex_config_toml_for_migration(first, toml, run(2), root));
  struct stat codex_second {};
  ::stat((run(2) + "/.codex/config.toml").c_str(), &codex_second);
  migrate();
  struct stat settings_after {
  }, mcp_after{}, codex_third{};
  ::stat((run(1) + "/.claude/settings.local.json").c_str(), &settings_after);
  ::stat((run(1) + "/.mcp.json").c_str(), &mcp_after);
  ::stat((run(2) + "/.codex/config.toml").c_str(), &codex_third);
  EXPECT_EQ(settings_before.st_ino, settings_after.st_ino);
  EXPECT_EQ(mcp_before.st_ino, mcp_after.st_ino);
  EXPECT_EQ(codex_second.st_ino, codex_third.st_ino);
  EXPECT_EQ(slurp(run(2) + "/.codex/config.toml"), second);
}

TEST_F(MigrationTest, AnUnreadableSettingsFileSkipsOnlyThatAgent) {
  const auto claude = application::reference_profile_id("claude");
  set_agents({{1, claude}, {2, claude}});
  spit(run(1) + "/.claude/settings.local.json", "{\"a\": \"\xff\"}");
  migrate();
  EXPECT_EQ(slurp(run(1) + "/.claude/settings.local.json"), "{\"a\": \"\xff\"}");
  EXPECT_FALSE(exists(run(1) + "/.mcp.json"));
  EXPECT_TRUE(exists(run(2) + "/.mcp.json"));
}

TEST_F(MigrationTest, WithoutAnExecutableOnlySettingsAreWritten) {
  exe_known = false;
  set_agents({{1, application::reference_profile_id("claude")},
              {2, application::reference_profile_id("codex")}});
  migrate();
  EXPECT_TRUE(exists(run(1) + "/.claude/settings.local.json"));
  EXPECT_FALSE(exists(run(1) + "/.mcp.json"));
  EXPECT_FALSE(exists(run(2) + "/.codex"));
}

TEST_F(MigrationTest, RemoteProjectsAndFailedListingsTouchNothing) {
  set_agents({{1, application::reference_profile_id("claude")}});
  project.remote = domain::RemoteWsl{"Debian"};
  migrate();
  EXPECT_FALSE(exists(run(1) + "/.claude"));
  project.remote = domain::RemoteLocal{};
  profile_store->fail_list = domain::StoreError::Io{"disk"};
  migrate();
  EXPECT_FALSE(exists(run(1) + "/.claude"));
}

// The migration runs unsandboxed: nothing may be written outside the run
// folder, whatever a profile or the folder's content says.
TEST_F(MigrationTest, NeverWritesOutsideTheRunFolder) {
  const auto claude = application::reference_profile_id("claude");
  set_agents({{1, custom(7, {}, "", McpConfigStrategy::Flag{""}).id},
              {2, custom(8, {}, "", McpConfigStrategy::Flag{""}).id},
              {3, claude},
              {4, claude},
              {5, claude}});
  const std::string outside = dir.path() + "/outside";
  std::filesystem::create_directories(outside);
  // .claude as a link to a folder outside.
  ASSERT_EQ(::symlink(outside.c_str(), (run(3) + "/.claude").c_str()), 0);
  // .mcp.json as a link to a file outside.
  spit(outside + "/victim.json", "{}");
  ASSERT_EQ(::symlink((outside + "/victim.json").c_str(), (run(4) + "/.mcp.json").c_str()), 0);
  migrate();

  EXPECT_FALSE(exists(dir.path() + "/.kavoi/run/escape.json"));
  EXPECT_FALSE(exists(dir.path() + "/.kavoi/escape.json"));
  EXPECT_FALSE(exists("/abs/config.toml"));
  EXPECT_FALSE(exists(outside + "/settings.local.json"));
  EXPECT_EQ(slurp(outside + "/victim.json"), "{}");
  // The agents after them are still migrated.
  EXPECT_TRUE(exists(run(5) + "/.mcp.json"));
}

}  // namespace
}  // namespace kavo::backend::core
