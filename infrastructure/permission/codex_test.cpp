#include "infrastructure/permission/codex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/ports/spawn_spec.hpp"

namespace kavo::infrastructure {
namespace {

using domain::EffectivePermissions;
using domain::Posture;
using Strings = std::vector<std::string>;

const Strings kTables = {"sandbox_workspace_write", "permissions.kavo-network-off.filesystem",
                         "permissions.kavo-network-off.network"};
Strings with_tables(const Strings& more) {
  Strings tables = kTables;
  tables.insert(tables.end(), more.begin(), more.end());
  return tables;
}

TEST(CodexPermissionProjector, ConfigArgsAndVariable) {
  struct Case {
    std::string name;
    std::optional<EffectivePermissions> permissions;
    bool network_allowed;
    domain::ProjectionContext ctx;
    std::string content;
    Strings tables, keys, args;
    std::string network_disabled;
  };
  const std::vector<Case> cases = {
      {"ask",
       EffectivePermissions{{}, Posture::Ask},
       true,
       {"/p", "/run", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "sandbox_mode = \"workspace-write\"\napproval_policy = \"on-request\"\n\n"
       "[sandbox_workspace_write]\nnetwork_access = true\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions"},
       {"--sandbox", "workspace-write", "--ask-for-approval", "on-request", "--add-dir", "/p"},
       "0"},
      {"allow with an empty root: no --add-dir",
       EffectivePermissions{{}, Posture::Allow},
       false,
       {"", "/run", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "sandbox_mode = \"workspace-write\"\napproval_policy = \"never\"\n\n"
       "[sandbox_workspace_write]\nnetwork_access = false\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions"},
       {"--sandbox", "workspace-write", "--ask-for-approval", "never"},
       "1"},
      {"deny: read-only and no --add-dir; the root stays unescaped",
       EffectivePermissions{{}, Posture::Deny},
       true,
       {"/p \"q\"", "/run", "gpt-5", std::nullopt, std::nullopt, std::nullopt},
       "sandbox_mode = \"read-only\"\napproval_policy = \"on-request\"\nmodel = \"gpt-5\"\n\n"
       "[sandbox_workspace_write]\nnetwork_access = true\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions", "model"},
       {"--sandbox", "read-only", "--ask-for-approval", "on-request"},
       "0"},
      // Codex's own sandbox cannot be built inside Kavo's confinement;
      // the approval policy still follows the posture.
      {"confined by Kavo, the network allowed: full access for Codex itself, no --add-dir",
       EffectivePermissions{{}, Posture::Deny},
       true,
       {"/p", "/run", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
       "sandbox_mode = \"danger-full-access\"\napproval_policy = \"on-request\"\n\n"
       "[sandbox_workspace_write]\nnetwork_access = true\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions"},
       {"--sandbox", "danger-full-access", "--ask-for-approval", "on-request"},
       "0"},
      // Its commands must still not reach the network: a profile that keeps
      // only Codex's network switch, and no --sandbox, which would win over it.
      {"confined by Kavo, the network denied: the network-only profile",
       EffectivePermissions{{}, Posture::Allow},
       false,
       {"/p", "/run", "m", std::nullopt, std::nullopt, std::nullopt, true},
       "approval_policy = \"never\"\ndefault_permissions = \"kavo-network-off\"\nmodel = \"m\"\n\n"
       "[sandbox_workspace_write]\nnetwork_access = false\n\n"
       "[permissions.kavo-network-off.filesystem]\n\":root\" = \"write\"\n\n"
       "[permissions.kavo-network-off.network]\nenabled = false\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions", "model"},
       {"--ask-for-approval", "never"},
       "1"},
      {"ask with a provider table; the root argument unescaped",
       EffectivePermissions{{}, Posture::Ask},
       true,
       {"/p \"q\"", "/run", "m", "my\"prov", "https://x/v1", "OPENAI_API_KEY"},
       "sandbox_mode = \"workspace-write\"\napproval_policy = \"on-request\"\nmodel = \"m\"\n"
       "model_provider = \"my\\\"prov\"\n\n[sandbox_workspace_write]\nnetwork_access = true\n\n"
       "[model_providers.\"my\\\"prov\"]\nname = \"my\\\"prov\"\nbase_url = \"https://x/v1\"\n"
       "env_key = \"OPENAI_API_KEY\"\nwire_api = \"responses\"\n",
       with_tables({"model_providers.\"my\\\"prov\""}),
       {"sandbox_mode", "approval_policy", "default_permissions", "model", "model_provider"},
       {"--sandbox", "workspace-write", "--ask-for-approval", "on-request", "--add-dir",
        "/p \"q\""},
       "0"},
      {"no permissions: no mode, policy or arguments, which stay Kavo's to take out; model "
       "and DEL escaped for TOML",
       std::nullopt,
       false,
       {"/p", "/run", "m\x7f\x01", std::nullopt, std::nullopt, std::nullopt},
       "model = \"m\\u007f\\u0001\"\n[sandbox_workspace_write]\nnetwork_access = false\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions", "model"},
       {},
       "1"},
      {"a provider without a base URL: the key but no table; no key variable given",
       std::nullopt,
       true,
       {"/p", "/run", std::nullopt, "prov", std::nullopt, std::nullopt},
       "model_provider = \"prov\"\n[sandbox_workspace_write]\nnetwork_access = true\n",
       kTables,
       {"sandbox_mode", "approval_policy", "default_permissions", "model_provider"},
       {},
       "0"},
      {"a provider table without a key variable names OPENAI_API_KEY",
       std::nullopt,
       true,
       {"/p", "/run", std::nullopt, "prov", "http://h\x7f", std::nullopt},
       "model_provider = \"prov\"\n[sandbox_workspace_write]\nnetwork_access = true\n\n"
       "[model_providers.\"prov\"]\nname = \"prov\"\nbase_url = \"http://h\\u007f\"\n"
       "env_key = \"OPENAI_API_KEY\"\nwire_api = \"responses\"\n",
       with_tables({"model_providers.\"prov\""}),
       {"sandbox_mode", "approval_policy", "default_permissions", "model_provider"},
       {},
       "0"},
  };
  CodexPermissionProjector projector;
  for (const Case& c : cases) {
    const domain::PermissionProjection got =
        projector.project(c.permissions, c.network_allowed, c.ctx);
    ASSERT_EQ(got.files.size(), 1u) << c.name;
    const auto* file = std::get_if<domain::ProjectedFile::ManagedMerge>(&got.files[0].value);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(file->path, ".codex/config.toml");
    EXPECT_EQ(file->content, c.content) << c.name;
    EXPECT_EQ(file->managed_tables, c.tables) << c.name;
    EXPECT_EQ(file->managed_keys, c.keys) << c.name;
    EXPECT_EQ(got.args, c.args) << c.name;
    const domain::EnvPairs env = {{"CODEX_SANDBOX_NETWORK_DISABLED", c.network_disabled}};
    EXPECT_EQ(got.env, env) << c.name;
  }
  EXPECT_EQ(projector.key(), domain::ProjectorKey::Codex);
  EXPECT_TRUE(projector.owned_replace_paths().empty());
}

}  // namespace
}  // namespace kavo::infrastructure
