#include "application/agent/lifecycle/launch_policy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "application/agent/lifecycle/codex_daemon.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "infrastructure/testing/scoped_env.hpp"

namespace kavo::application {
namespace {

using domain::NetworkPolicy;
using domain::Posture;

TEST(LaunchPolicy, StructuredCodexOnly) {
  const std::optional<domain::EffectivePermissions> none;
  auto perms = [](Posture p) {
    return std::optional<domain::EffectivePermissions>(domain::EffectivePermissions{{}, p});
  };
  domain::PermissionRule src{domain::Capability::Write, domain::Effect::Allow, {}, {}};
  src.paths.push_back(domain::Glob{"src/**"});
  const std::optional<domain::EffectivePermissions> writes_src =
      domain::EffectivePermissions{{src}, Posture::Ask};
  struct Case {
    std::string name;
    domain::AgentProfile profile;
    std::optional<domain::EffectivePermissions> permissions;
    std::optional<NetworkPolicy> network;
    std::string root;
    std::optional<domain::StructuredProviderLaunchPolicy> policy;
    // Whether the kernel lets the launch confine at all.
    bool confinement_available = true;
  };
  const std::vector<Case> cases = {
      {"Codex without permissions", testing::codex(), none, std::nullopt, "/p",
       domain::StructuredProviderLaunchPolicy{"workspace-write", {"/p"}, true}},
      {"ask, network allowed", testing::codex(), perms(Posture::Ask), NetworkPolicy::Allow, "/p",
       domain::StructuredProviderLaunchPolicy{"workspace-write", {"/p"}, false}},
      {"allow, network ask", testing::codex(), perms(Posture::Allow), NetworkPolicy::Ask, "/p",
       domain::StructuredProviderLaunchPolicy{"workspace-write", {"/p"}, true}},
      // Kavo's confinement holds the agent: of Codex's own sandbox, which
      // cannot be built inside it, only the network switch stays.
      {"deny: confined by Kavo, the network off", testing::codex(), perms(Posture::Deny),
       NetworkPolicy::Deny, "/p", domain::StructuredProviderLaunchPolicy{"", {}, true, true}},
      {"a write rule: confined by Kavo", testing::codex(), writes_src, NetworkPolicy::Allow, "/p",
       domain::StructuredProviderLaunchPolicy{"danger-full-access", {}, false}},
      // No Landlock: the launch runs the agent unconfined, and Codex's own
      // sandbox is all there is.
      {"a write rule the kernel cannot confine: Codex's own sandbox kept", testing::codex(),
       writes_src, NetworkPolicy::Deny, "/p",
       domain::StructuredProviderLaunchPolicy{"workspace-write", {"/p"}, true}, false},
      {"deny the kernel cannot confine: read-only", testing::codex(), perms(Posture::Deny),
       NetworkPolicy::Allow, "/p", domain::StructuredProviderLaunchPolicy{"read-only", {}, false},
       false},
      {"an empty root is not writable", testing::codex(), none, NetworkPolicy::Allow, "",
       domain::StructuredProviderLaunchPolicy{"workspace-write", {}, false}},
      {"Codex adapter with the Claude projector",
       testing::profile(testing::kAgentsMd, R"("structuredAdapter":"codex","projector":"claude")"),
       none, std::nullopt, "/p", std::nullopt},
      {"Claude adapter", testing::claude_code(), none, std::nullopt, "/p", std::nullopt},
      {"OpenCode adapter",
       testing::profile(testing::kAgentsMd, R"("structuredAdapter":"openCode")"), none,
       std::nullopt, "/p", std::nullopt},
      {"Codex projector without the adapter",
       testing::profile(testing::kAgentsMd, R"("projector":"codex")"), none, std::nullopt, "/p",
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_structured_launch_policy(c.profile, c.permissions, c.network, c.root,
                                             c.confinement_available),
              c.policy)
        << c.name;
}

TEST(LaunchPolicy, SandboxPlan) {
  domain::SpawnSpec spec;
  spec.sandbox = domain::SandboxPlan{};
  apply_sandbox_plan(spec, std::nullopt, "/p");
  EXPECT_EQ(spec.sandbox, std::nullopt);
  const domain::EffectivePermissions deny{{}, Posture::Deny};
  apply_sandbox_plan(spec, deny, "/p");
  EXPECT_EQ(spec.sandbox, domain::compile_sandbox_plan(deny, "/p"));
  ASSERT_TRUE(spec.sandbox);
  EXPECT_EQ(spec.sandbox->posture, Posture::Deny);
}

// A confined launch gets its quarters made and named in the plan, and its
// temporary folder, named as such, as TMPDIR; a plan that restricts nothing
// stays as it is.
TEST(LaunchPolicy, ConfinesToTheAgentsQuarters) {
  const auto agent =
      domain::AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-0000000000a1"));
  const std::string id = agent.to_string();
  struct Case {
    const char* name;
    Posture posture;
    const char* agent_name;
    std::vector<std::string> writable;  // empty: not confined
  };
  const Case cases[] = {
      {"deny posture",
       Posture::Deny,
       "Alice",
       {"/p/.kavoi/requests/" + id, "/p/.kavoi/requests/Alice", "/p/.kavoi/run/" + id + "/tmp"}},
      {"a name that is no folder name",
       Posture::Deny,
       "../x",
       {"/p/.kavoi/requests/" + id, "/p/.kavoi/run/" + id + "/tmp"}},
      {"allow posture restricts nothing", Posture::Allow, "Alice", {}},
  };
  for (const Case& c : cases) {
    domain::testing::MemoryFileSystem fs;
    domain::SpawnSpec spec;
    // Both named, so that nothing of the test process's own environment
    // (another test may have set either) comes in.
    const domain::EnvPairs env = {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/home/u/.config"}};
    spec.env = env;
    apply_sandbox_plan(spec, domain::EffectivePermissions{{}, c.posture}, "/p");
    const auto before = spec.sandbox;
    ASSERT_TRUE(confine_to_quarters(spec, "/p", agent, c.agent_name, fs)) << c.name;
    if (c.writable.empty()) {
      EXPECT_EQ(spec.sandbox, before) << c.name;
      EXPECT_EQ(spec.env, env) << c.name;
      continue;
    }
    auto expected = before;
    const std::string temp = "/p/.kavoi/run/" + id + "/tmp";
    std::vector<std::string> requests = c.writable;
    std::erase(requests, temp);
    // Git's own configuration is read wherever the child's home puts it.
    domain::confine_agent(
        *expected,
        {requests, {"/p/.kavoi/run/" + id, "/home/u/.gitconfig", "/home/u/.config/git"}, temp});
    domain::keep_from_user_programs(*expected, user_programs());
    EXPECT_EQ(spec.sandbox, expected) << c.name;
    for (const auto& folder : c.writable) {
      const auto there = fs.exists(folder);
      EXPECT_TRUE(there && *there) << folder;
    }
    EXPECT_EQ(spec.env, (domain::EnvPairs{{"HOME", "/home/u"},
                                          {"XDG_CONFIG_HOME", "/home/u/.config"},
                                          {"TMPDIR", "/p/.kavoi/run/" + id + "/tmp"}}))
        << c.name;
  }
}

// The folders a launch points the CLI at inside its run folder are written,
// whichever variable names them; nothing outside it, and not the run folder
// itself. A Claude Code profile gets its own state folders in place of the
// shared ones under the child's home, and only reads the rest of its
// settings.
TEST(LaunchPolicy, GrantsTheHomesALaunchPointsTheCliAt) {
  const auto agent =
      domain::AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-0000000000a1"));
  const std::string run = "/p/.kavoi/run/" + agent.to_string();
  const std::vector<std::string> quarters = {"/p/.kavoi/requests/" + agent.to_string()};
  const std::string claude = "/home/u/.claude";
  // ~/.claude replaced by the agent's own, the user's setup kept read-only
  // and, of the transcripts, its own working folder's kept writable, by the
  // name Kavo's turn watcher reads; ~/.claude.json by its own copy.
  domain::Substitute state{claude, run + "/claude-state", {}, false};
  for (const char* setup : {".credentials.json", ".credentials.json.sealed", "settings.json",
                            "CLAUDE.md", "commands", "agents", "skills", "plugins",
                            "output-styles", "keybindings.json", "rules"})
    state.kept.push_back({setup, false});
  state.kept.push_back({"projects/-p--kavoi-run-" + agent.to_string(), true});
  const std::vector<domain::Substitute> claude_state = {
      state, {"/home/u/.claude.json", run + "/claude.json", {}, true}};
  struct Case {
    const char* name;
    domain::AgentProfile profile;
    domain::EnvPairs env;
    std::vector<std::string> writable;  // besides the quarters
    std::vector<std::string> readable;  // besides the run folder
    std::vector<domain::Substitute> substitutes = {};
  };
  const Case cases[] = {
      {"Codex home and OpenCode homes",
       testing::codex(),
       {{"CODEX_HOME", run + "/.codex"},
        {"HOME", run + "/.opencode"},
        {"XDG_CONFIG_HOME", run + "/.opencode/config"},
        {"XDG_CACHE_HOME", "/elsewhere/cache"},
        {"XDG_DATA_HOME", run},
        {"XDG_STATE_HOME", run + "/../../other"}},
       {run + "/.opencode", run + "/.opencode/config", run + "/.codex"},
       {run + "/.opencode/.gitconfig", run + "/.opencode/config/git"}},
      {"the last pair of a name is the one the child sees",
       testing::codex(),
       {{"CODEX_HOME", run + "/old"}, {"CODEX_HOME", "/elsewhere"}, {"HOME", "/home/u"}},
       {},
       {"/home/u/.gitconfig", "/home/u/.config/git"}},
      {"the profile's own MCP home variable",
       testing::profile(testing::kAgentsMd,
                        R"("mcp":{"config":{"strategy":"tomlConfigHome",)"
                        R"("target":"h/config.toml","home_env":"MY_HOME"},"transport":"stdio"})"),
       {{"MY_HOME", run + "/h"}, {"HOME", "/home/u"}},
       {run + "/h"},
       {"/home/u/.gitconfig", "/home/u/.config/git"}},
      {"Claude Code under the child's home",
       testing::claude_code(),
       {{"HOME", "/home/u"}},
       {},
       {"/home/u/.gitconfig", "/home/u/.config/git"},
       claude_state},
  };
  // Git's configuration folder follows the child's home here, whatever
  // the test process was given.
  const infrastructure::testing::ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  for (const Case& c : cases) {
    domain::testing::MemoryFileSystem fs;
    domain::SpawnSpec spec;
    spec.env = c.env;
    apply_sandbox_plan(spec, domain::EffectivePermissions{{}, Posture::Deny}, "/p");
    auto expected = spec.sandbox;
    ASSERT_TRUE(confine_to_quarters(spec, "/p", agent, "", fs, &c.profile)) << c.name;
    std::vector<std::string> writable = quarters;
    writable.insert(writable.end(), c.writable.begin(), c.writable.end());
    std::vector<std::string> readable = {run};
    readable.insert(readable.end(), c.readable.begin(), c.readable.end());
    domain::confine_agent(*expected, {writable, readable, run + "/tmp"});
    domain::keep_from_user_programs(*expected, user_programs());
    for (const domain::Substitute& substitute : c.substitutes)
      domain::substitute_shared(*expected, substitute);
    EXPECT_EQ(spec.sandbox, expected) << c.name;
    for (const domain::Substitute& substitute : c.substitutes) {
      // The copy is made by the launch's next step, from the user's file.
      if (!substitute.file) {
        EXPECT_TRUE(fs.exists(substitute.replacement).value_or(false)) << substitute.replacement;
      }
      for (const domain::PathGrant& grant : spec.sandbox->grants)
        EXPECT_FALSE(domain::path_within(substitute.shared, grant.path) &&
                     std::none_of(substitute.kept.begin(), substitute.kept.end(),
                                  [&](const domain::Substitute::Kept& k) {
                                    return grant.path == substitute.shared + "/" + k.path;
                                  }))
            << c.name << ": " << grant.path;
    }
    for (const auto& folder : writable) {
      const auto there = fs.exists(folder);
      EXPECT_TRUE(there && *there) << c.name << ": " << folder;
    }
  }
}

// Codex's daemon folder is granted in both forms of a plan: where no
// private view can be made (a deny rule's plan without one), the child gets
// the form without a view, and the grant must be there too.
// The user's programs listen, and the user's sessions start, where this
// process's own environment says, whatever the child is given.
TEST(LaunchPolicy, KeepsTheAgentFromTheUsersProgramsWhereTheUsersEnvironmentSays) {
  const infrastructure::testing::ScopedEnv home("HOME", "/home/u");
  const infrastructure::testing::ScopedEnv config("XDG_CONFIG_HOME", "/home/u/conf");
  const infrastructure::testing::ScopedEnv data("XDG_DATA_HOME", nullptr);
  // The folders of the user's PATH in the home, and only those.
  const infrastructure::testing::ScopedEnv path(
      "PATH", "/home/u/.npm-global/bin:/usr/bin:/home/u:/home/user2/bin:relative:/home/u/bin/");
  struct Case {
    const char* name;
    const char* runtime;
    std::string expected;
  };
  const Case cases[] = {
      {"the runtime folder given", "/run/user/1000", "/run/user/1000"},
      {"none given", nullptr, "/run/user/" + std::to_string(::getuid())},
      {"a relative one is not one", "run", "/run/user/" + std::to_string(::getuid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const infrastructure::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    const domain::UserPrograms programs = user_programs();
    EXPECT_EQ(programs.private_folders, (std::vector<std::string>{"/tmp", "/var/tmp", c.expected}));
    for (const char* kept :
         {"/home/u/.bashrc", "/home/u/.zshenv", "/home/u/.ssh", "/home/u/.gitconfig",
          "/home/u/conf/git", "/home/u/conf/autostart", "/home/u/conf/systemd/user",
          "/home/u/conf/app.kavo.ide", "/home/u/.config/fish", "/home/u/.local/share/app.kavo.ide",
          "/home/u/.npm-global/bin", "/home/u/bin/"})
      EXPECT_NE(std::find(programs.start_files.begin(), programs.start_files.end(), kept),
                programs.start_files.end())
          << kept;
    for (const char* free : {"/usr/bin", "/home/u", "/home/user2/bin", "relative"})
      EXPECT_EQ(std::find(programs.start_files.begin(), programs.start_files.end(), free),
                programs.start_files.end())
          << free;
  }
}

TEST(LaunchPolicy, CodexsDaemonFolderIsGrantedWhereverTheChildStarts) {
  const std::string folder = fmt::format("/tmp/codex-daemon-{}", ::getuid());
  domain::PermissionRule hidden{domain::Capability::Read, domain::Effect::Deny, {}, {}};
  hidden.paths.push_back(domain::Glob{"secrets/**"});
  domain::SpawnSpec spec;
  apply_sandbox_plan(spec, domain::EffectivePermissions{{hidden}, Posture::Ask}, "/p");
  ASSERT_TRUE(spec.sandbox && spec.sandbox->without_view);
  grant_codex_daemon_folder(spec, testing::codex());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700)
    GTEST_SKIP() << folder << " is not this user's own folder of mode 0700";
  const domain::PathGrant granted{folder, {domain::PathAccess::kWrite}};
  const auto has = [&](const std::vector<domain::PathGrant>& grants) {
    return std::find(grants.begin(), grants.end(), granted) != grants.end();
  };
  EXPECT_TRUE(has(spec.sandbox->grants));
  EXPECT_TRUE(has(spec.sandbox->without_view->grants));
}

}  // namespace
}  // namespace kavo::application
