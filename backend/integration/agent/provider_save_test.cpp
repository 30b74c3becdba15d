#include "application/agent/provider_save.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "application/agent/usecases.hpp"
#include "application/testing/call_log.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/fake_secret_store.hpp"
#include "domain/secret.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentProfile;
using domain::SecretRef;
using domain::testing::SequentialIdGenerator;

AgentProfile base(std::string name = "p") {
  return *AgentProfile::create(domain::ProfileId::new_random(), std::move(name), "codex", {},
                               *domain::ContextInjection::convention_file("AGENTS.md"),
                               std::nullopt, "{agentRunDir}", std::nullopt);
}

std::string nth_ref(std::uint64_t n) { return SequentialIdGenerator::nth(n).to_string(); }

// An empty model cache, so that the OpenCode catalogue is the fallback.
struct NoCache {
  infrastructure::testing::TempDir dir;
  std::optional<std::string> saved;
  NoCache() {
    if (const char* v = std::getenv("XDG_CACHE_HOME")) saved = v;
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  }
  ~NoCache() {
    if (saved)
      ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }
};

struct ProviderSaves : ::testing::Test {
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<testing::FakeProfileStore> profiles =
      std::make_shared<testing::FakeProfileStore>(log);
  std::shared_ptr<testing::FakeSecretStore> secrets =
      std::make_shared<testing::FakeSecretStore>(log);
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  NoCache cache;

  SaveCodexProviderProfile codex() { return SaveCodexProviderProfile({profiles, secrets, ids}); }
  SaveClaudeProviderProfile claude() { return SaveClaudeProviderProfile({profiles, secrets, ids}); }
  SaveOpenCodeProviderProfile opencode() {
    return SaveOpenCodeProviderProfile({profiles, secrets, ids});
  }
};

TEST_F(ProviderSaves, CodexKeyReferenceIsKeptAcrossSaves) {
  const auto first = codex().execute(
      {base(), "openai", "gpt-5", "sk-1", domain::CodexCustomProviderConfig{"https://c", "C"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->codex_provider->api_key_ref.text(), nth_ref(1));
  EXPECT_EQ(first->codex_provider->api_key_ref.text().size(), 36u);
  EXPECT_EQ(first->codex_provider->custom, (domain::CodexCustomProviderConfig{"https://c", "C"}));
  const auto second = codex().execute({*first, "other", "o3", "", std::nullopt});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->codex_provider->api_key_ref, first->codex_provider->api_key_ref);
  EXPECT_EQ(secrets->secrets(), (std::map<std::string, std::string>{{nth_ref(1), ""}}));
  EXPECT_EQ(profiles->profiles(), std::vector<AgentProfile>{*second});
}

// Every refusal comes before the key is written, so a working key is never
// replaced by one whose save was refused.
TEST_F(ProviderSaves, RefusalsWriteNothing) {
  AgentProfile both = base("both");
  both.opencode = *domain::OpenCodeConfig::create("http://x", std::nullopt, "m", {}, {});
  both.opencode_provider = *domain::OpenCodeProviderConfig::create("p", "m", SecretRef("r"));
  AgentProfile escaping = base("e");
  escaping.context_injection.value = domain::ContextInjection::ConventionFile{"../../.bashrc"};
  struct Case {
    const char* what;
    std::function<AppResult<AgentProfile>()> run;
    std::string error;
  };
  const Case cases[] = {
      {"blank model",
       [&] {
         return claude().execute({base(), "anthropic", " ", "k"});
       },
       "invalid input: field `claudeProvider.model` must not be empty"},
      {"blank provider",
       [&] {
         return codex().execute({base(), "", "m", "k", std::nullopt});
       },
       "invalid input: field `codexProvider.providerId` must not be empty"},
      {"both OpenCode settings",
       [&] {
         return codex().execute({both, "openai", "m", "k", std::nullopt});
       },
       "invalid input: profile `both` carries both `opencode` and `opencodeProvider` (mutually "
       "exclusive)"},
      {"escaping convention file",
       [&] {
         return claude().execute({escaping, "anthropic", "m", "k"});
       },
       "invalid input: path `../../.bashrc` must be relative and must not contain `..`"},
      {"provider not in the catalogue",
       [&] {
         return opencode().execute({base(), "acme", "m", "k", std::nullopt});
       },
       "invalid input: provider `acme` is absent from models.dev"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run().error().message(), c.error) << c.what;
    EXPECT_TRUE(secrets->secrets().empty()) << c.what;
    EXPECT_TRUE(profiles->profiles().empty()) << c.what;
  }
}

// A clone names its seed's key; re-keying the clone gives it a reference of
// its own instead of overwriting the seed's key.
TEST_F(ProviderSaves, SharedKeyIsNeverOverwritten) {
  const auto seed = *claude().execute({base("seed"), "anthropic", "claude", "seed-key"});
  AgentProfile clone = seed;
  clone.id = domain::ProfileId::new_random();
  clone.name = "clone";
  ASSERT_TRUE(profiles->save(clone));
  const auto rekeyed = *claude().execute({clone, "anthropic", "claude", "clone-key"});
  EXPECT_NE(rekeyed.claude_provider->api_key_ref, seed.claude_provider->api_key_ref);
  EXPECT_EQ(*secrets->get(seed.claude_provider->api_key_ref), "seed-key");
  EXPECT_EQ(*secrets->get(rekeyed.claude_provider->api_key_ref), "clone-key");
  // Deleting the seed keeps nothing the clone needs.
  ASSERT_TRUE(DeleteProfile({profiles, secrets}).execute(seed.id));
  EXPECT_EQ(*secrets->get(rekeyed.claude_provider->api_key_ref), "clone-key");
}

TEST_F(ProviderSaves, OpenCode) {
  AgentProfile with_settings = base();
  with_settings.opencode = *domain::OpenCodeConfig::create("http://x", std::nullopt, "m", {}, {});
  const auto saved = opencode().execute({with_settings, "openai", "gpt-5", "k", std::nullopt});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_FALSE(saved->opencode);
  EXPECT_EQ(saved->opencode_provider->custom, std::nullopt);
  const auto given = *domain::CustomProviderConfig::create("@x/p", "https://p", "P");
  const auto custom = opencode().execute({base(), "acme", "m", "k", given});
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->opencode_provider->custom, given);
  log->clear();
  ASSERT_TRUE(claude().execute({base(), "anthropic", "m", "k"}));
  EXPECT_EQ(log->calls(), (std::vector<std::string>{"profiles.list", "secrets.put " + nth_ref(3),
                                                    "profiles.save p"}));
}

// Over the real secret and profile stores.
TEST(ProviderSavesOnDisk, KeyAndProfile) {
  NoCache cache;
  infrastructure::testing::TempDir dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto secrets = std::make_shared<infrastructure::store::secrets::FsSecretStore>(dir.path(), fs);
  auto profiles = std::make_shared<infrastructure::store::profile::FsProfileStore>(dir.path(), fs);
  const auto saved =
      SaveCodexProviderProfile({profiles, secrets, std::make_shared<SequentialIdGenerator>()})
          .execute({base(), "openai", "gpt-5", "sk-real", std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*secrets->get(saved->codex_provider->api_key_ref), "sk-real");
  EXPECT_EQ(profiles->list()->front(), *saved);
  EXPECT_EQ(infrastructure::testing::slurp(dir / "secrets.json").find("sk-real"),
            std::string::npos);
  ASSERT_TRUE(DeleteProfile({profiles, secrets}).execute(saved->id));
  EXPECT_EQ(*secrets->get(saved->codex_provider->api_key_ref), std::nullopt);
}

}  // namespace
}  // namespace kavo::application
