#include "application/agent/usecases.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "application/agent/catalogue.hpp"
#include "application/testing/call_log.hpp"
#include "application/testing/fake_agent_runtime.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/fake_secret_store.hpp"
#include "domain/secret.hpp"
#include "domain/testing/process_limit.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentProfile;
using domain::ProfileId;
using domain::SecretRef;

AgentProfile profile(std::string name) {
  return *AgentProfile::create(ProfileId::new_random(), std::move(name), "cmd", {},
                               *domain::ContextInjection::convention_file("AGENTS.md"),
                               std::nullopt, "{agentRunDir}", std::nullopt);
}

AgentProfile with_keys(AgentProfile p, std::optional<std::string> codex,
                       std::optional<std::string> claude) {
  if (codex)
    p = AgentProfile::with_codex_provider(
        std::move(p), *domain::CodexProviderConfig::create("openai", "gpt-5", SecretRef(*codex)));
  if (claude)
    p = AgentProfile::with_claude_provider(
        std::move(p),
        *domain::ClaudeProviderConfig::create("anthropic", "claude", SecretRef(*claude)));
  return p;
}

struct Profiles : ::testing::Test {
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<testing::FakeProfileStore> store =
      std::make_shared<testing::FakeProfileStore>(log);
  std::shared_ptr<testing::FakeSecretStore> secrets =
      std::make_shared<testing::FakeSecretStore>(log);
  std::shared_ptr<domain::testing::SequentialIdGenerator> ids =
      std::make_shared<domain::testing::SequentialIdGenerator>();
};

// The files a launch writes for a profile must stay in its run folder; any
// other field is stored as the client sent it.
TEST_F(Profiles, SaveChecksTheLaunchPaths) {
  const auto bad_mcp = [](domain::McpConfigStrategy::Variant v) {
    AgentProfile p = profile("m");
    p.mcp = domain::McpCapability{{std::move(v)}, domain::McpTransport::Stdio};
    return p;
  };
  AgentProfile bad_convention = profile("c");
  bad_convention.context_injection.value =
      domain::ContextInjection::ConventionFile{"../../.bashrc"};
  AgentProfile absolute = profile("a");
  absolute.context_injection.value = domain::ContextInjection::ConventionFile{"/etc/passwd"};
  AgentProfile half_filled = profile("h");
  half_filled.command = "";
  half_filled.context_injection.value = domain::ContextInjection::Flag{""};
  AgentProfile both = profile("both");
  both.opencode = *domain::OpenCodeConfig::create("http://x", std::nullopt, "m", {}, {});
  both.opencode_provider = *domain::OpenCodeProviderConfig::create("p", "m", SecretRef("r"));
  struct Case {
    AgentProfile profile;
    std::string error;
  };
  const Case cases[] = {
      {profile("ok"), ""},
      {half_filled, ""},
      {bad_convention,
       "invalid input: path `../../.bashrc` must be relative and must not contain `..`"},
      {absolute, "invalid input: path `/etc/passwd` must be relative and must not contain `..`"},
      {bad_mcp(domain::McpConfigStrategy::ConfigFile{"../.mcp.json"}),
       "invalid input: path `../.mcp.json` must be relative and must not contain `..`"},
      {bad_mcp(domain::McpConfigStrategy::TomlConfigHome{"/x/config.toml", "CODEX_HOME"}),
       "invalid input: path `/x/config.toml` must be relative and must not contain `..`"},
      {bad_mcp(domain::McpConfigStrategy::OpenCodeConfig{"a/../../o.json"}),
       "invalid input: path `a/../../o.json` must be relative and must not contain `..`"},
      {bad_mcp(domain::McpConfigStrategy::Env{"X"}), ""},
      {both,
       "invalid input: profile `both` carries both `opencode` and `opencodeProvider` (mutually "
       "exclusive)"},
  };
  for (const auto& c : cases) {
    const auto before = store->profiles();
    const auto r = SaveProfile({store}).execute(c.profile);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.profile.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.profile);
      EXPECT_EQ(store->profiles().back(), c.profile);
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.profile.name;
      EXPECT_EQ(store->profiles(), before);
    }
  }
  EXPECT_EQ(ListProfiles({store}).execute()->profiles.size(), 3u);
}

TEST_F(Profiles, DeleteRemovesTheProfileThenTheKeysNoOtherProfileNames) {
  const AgentProfile gone = with_keys(profile("gone"), "k-codex", "k-claude");
  const AgentProfile clone = with_keys(profile("clone"), std::nullopt, "k-claude");
  ASSERT_TRUE(secrets->put(SecretRef("k-codex"), "1"));
  ASSERT_TRUE(secrets->put(SecretRef("k-claude"), "2"));
  store->put({gone, clone});
  log->clear();

  ASSERT_TRUE(DeleteProfile({store, secrets}).execute(gone.id));
  EXPECT_EQ(log->calls(),
            (std::vector<std::string>{"profiles.list", "profiles.delete " + gone.id.to_string(),
                                      "secrets.delete k-codex"}));
  EXPECT_EQ(secrets->secrets(), (std::map<std::string, std::string>{{"k-claude", "2"}}));

  log->clear();
  const auto unknown = ProfileId::new_random();
  EXPECT_EQ(DeleteProfile({store, secrets}).execute(unknown).error().message(),
            "not found: store item");
  EXPECT_EQ(log->calls(),
            (std::vector<std::string>{"profiles.list", "profiles.delete " + unknown.to_string()}));

  // A key that cannot be deleted leaves a stray key, never a profile
  // without its key.
  secrets->fail_delete = domain::SecretStoreError::Io{"locked"};
  EXPECT_EQ(DeleteProfile({store, secrets}).execute(clone.id).error().message(),
            "store error: secret store io failed: locked");
  EXPECT_TRUE(store->profiles().empty());
  EXPECT_EQ(secrets->secrets().count("k-claude"), 1u);
  // The last profile gone, the store stays configured.
  EXPECT_FALSE(FirstRunState({store}).execute()->first_run);
}

TEST_F(Profiles, FirstRunAndConfigure) {
  auto state = FirstRunState({store}).execute();
  EXPECT_TRUE(state->first_run);
  EXPECT_EQ(state->reference_profiles, selectable_reference_profiles());

  ASSERT_TRUE(ConfigureProfiles({store}).execute({}));
  EXPECT_EQ(log->calls(), std::vector<std::string>{"profiles.mark_configured"});
  EXPECT_FALSE(FirstRunState({store}).execute()->first_run);
  EXPECT_TRUE(ListProfiles({store}).execute()->profiles.empty());

  AgentProfile refused = profile("second");
  refused.opencode = *domain::OpenCodeConfig::create("http://x", std::nullopt, "m", {}, {});
  refused.opencode_provider = *domain::OpenCodeProviderConfig::create("p", "m", SecretRef("r"));
  const auto r = ConfigureProfiles({store}).execute({profile("first"), refused, profile("third")});
  EXPECT_EQ(r.error().code(), "INVALID");
  ASSERT_EQ(store->profiles().size(), 1u);
  EXPECT_EQ(store->profiles()[0].name, "first");
}

TEST_F(Profiles, DetectInInputOrder) {
  auto runtime = std::make_shared<testing::FakeAgentRuntime>();
  runtime->available = {"a", "c"};
  runtime->errors = {"b"};
  EXPECT_TRUE(DetectProfiles({runtime}).execute({})->empty());
  const auto r = DetectProfiles({runtime}).execute({profile("a"), profile("b"), profile("c")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].profile.name, "a");
  EXPECT_TRUE((*r)[0].available);
  EXPECT_FALSE((*r)[1].available);
  EXPECT_TRUE((*r)[2].available);

  runtime->throws = {"b"};
  EXPECT_EQ(DetectProfiles({runtime}).execute({profile("a"), profile("b")}).error().message(),
            "process error: profile detection task failed: detector crashed on b");
}

// No thread left to make (the user's process limit): the detection fails
// with its error and the process goes on. Tried in a child, which as root
// first becomes a user no other process runs as, whom the limit binds.
TEST_F(Profiles, DetectAtTheProcessLimit) {
  auto runtime = std::make_shared<testing::FakeAgentRuntime>();
  runtime->available = {"a", "b", "c", "d", "e"};
  const std::string said = domain::testing::answer_at_the_process_limit(61731, 0, [&] {
    const auto r = DetectProfiles({runtime}).execute(
        {profile("a"), profile("b"), profile("c"), profile("d"), profile("e")});
    return r ? std::string("answered") : r.error().message();
  });
  EXPECT_TRUE(said.starts_with("process error: profile detection task failed: ")) << said;
}

TEST_F(Profiles, CloneFromTheSeed) {
  const auto seed_id = reference_profile_id("opencode-llamacpp");
  const auto oc = *domain::OpenCodeConfig::create("http://given", std::nullopt, "given", {}, {});
  AgentProfile stored_seed = reference_profiles()[2];
  stored_seed.opencode.reset();
  stored_seed.opencode_provider = *domain::OpenCodeProviderConfig::create("p", "m", SecretRef("k"));
  AgentProfile other_adapter = reference_profiles()[2];
  other_adapter.structured_adapter = domain::StructuredAdapter::Claude;
  AgentProfile bare = reference_profiles()[2];
  bare.opencode.reset();

  struct Case {
    const char* what;
    std::vector<AgentProfile> stored;
    std::optional<std::string> name;
    std::optional<domain::OpenCodeConfig> opencode;
    std::string error;
    std::string name_out;
    bool has_opencode, has_provider;
  };
  const Case cases[] = {
      {"catalogue seed",
       {},
       std::nullopt,
       std::nullopt,
       "",
       "OpenCode + llama.cpp copy",
       true,
       false},
      {"name kept untrimmed", {}, " mine ", std::nullopt, "", " mine ", true, false},
      {"blank name",
       {},
       " \t",
       std::nullopt,
       "invalid input: profile.name must not be empty",
       "",
       false,
       false},
      {"stored seed keeps its provider",
       {stored_seed},
       std::nullopt,
       std::nullopt,
       "",
       "OpenCode + llama.cpp copy",
       false,
       true},
      {"given settings drop the provider", {stored_seed}, "x", oc, "", "x", true, false},
      {"other adapter passed over",
       {other_adapter},
       std::nullopt,
       std::nullopt,
       "",
       "OpenCode + llama.cpp copy",
       true,
       false},
      {"seed without settings passed over",
       {bare},
       std::nullopt,
       std::nullopt,
       "",
       "OpenCode + llama.cpp copy",
       true,
       false},
  };
  for (const auto& c : cases) {
    store->put(c.stored);
    const auto r = CloneOpenCodeProfileFromSeed({store, ids}).execute(c.name, c.opencode);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.what;
      EXPECT_EQ(store->profiles(), c.stored) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->name, c.name_out) << c.what;
    EXPECT_NE(r->id, seed_id);
    EXPECT_EQ(r->command, "opencode");
    EXPECT_EQ(r->opencode.has_value(), c.has_opencode) << c.what;
    EXPECT_EQ(r->opencode_provider.has_value(), c.has_provider) << c.what;
    if (c.opencode) {
      EXPECT_EQ(r->opencode, c.opencode);
    }
    EXPECT_EQ(store->profiles().back(), *r);
    EXPECT_EQ(store->profiles().size(), c.stored.size() + 1);
  }

  store->put({});
  const auto first = CloneOpenCodeProfileFromSeed({store, ids}).execute(std::nullopt, std::nullopt);
  const auto second =
      CloneOpenCodeProfileFromSeed({store, ids}).execute(std::nullopt, std::nullopt);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->name, second->name);
}

TEST_F(Profiles, FreshIdGivesUpAfterSixteenCollisions) {
  struct Same : domain::IdGenerator {
    int draws = 0;
    Uuid new_uuid() override {
      ++draws;
      return domain::testing::SequentialIdGenerator::nth(1);
    }
  } same;
  AgentProfile taken = profile("taken");
  taken.id = ProfileId::from_uuid(domain::testing::SequentialIdGenerator::nth(1));
  const std::vector<AgentProfile> stored{taken};
  EXPECT_EQ(fresh_profile_id(same, stored).error().message(),
            "internal error: could not allocate a unique profile id");
  EXPECT_EQ(same.draws, 16);
  EXPECT_TRUE(fresh_profile_id(same, {}));
}

// Over the real profile store and real detection of fake CLIs on a
// temporary PATH.
TEST(ProfilesOnDisk, ProfilesDocumentAndDetection) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<infrastructure::store::profile::FsProfileStore>(
      dir.path(), std::make_shared<infrastructure::LocalFileSystem>());
  EXPECT_TRUE(FirstRunState({store}).execute()->first_run);
  const auto chosen = selectable_reference_profiles();
  ASSERT_TRUE(ConfigureProfiles({store}).execute(chosen));
  EXPECT_EQ(ListProfiles({store}).execute()->profiles, chosen);
  EXPECT_FALSE(FirstRunState({store}).execute()->first_run);
  AgentProfile bad = chosen[0];
  bad.context_injection.value = domain::ContextInjection::ConventionFile{"../../.bashrc"};
  EXPECT_EQ(SaveProfile({store}).execute(bad).error().code(), "INVALID");
  EXPECT_EQ(ListProfiles({store}).execute()->profiles, chosen);

  const std::string bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto script = [&](const char* name, const char* body) {
    infrastructure::testing::spit(bin + "/" + name, std::string("#!/bin/sh\n") + body + "\n");
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  };
  script("kavo-fake-ok", "echo 'fake 1.0'");
  script("kavo-fake-fails", "exit 1");
  script("kavo-fake-slow", "exec sleep 30");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
  std::vector<AgentProfile> candidates;
  for (const char* cmd : {"kavo-fake-ok", "kavo-fake-fails", "kavo-fake-slow", "kavo-missing"}) {
    AgentProfile p = profile(cmd);
    p.command = cmd;
    candidates.push_back(p);
  }
  const auto detected = DetectProfiles({std::make_shared<infrastructure::CliAgentRuntime>(
                                           std::make_shared<infrastructure::LocalProcessSpawner>(),
                                           std::chrono::milliseconds(500))})
                            .execute(candidates);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(detected);
  ASSERT_EQ(detected->size(), 4u);
  EXPECT_TRUE((*detected)[0].available);
  EXPECT_FALSE((*detected)[1].available);
  EXPECT_FALSE((*detected)[2].available);
  EXPECT_FALSE((*detected)[3].available);
  EXPECT_EQ((*detected)[2].profile, candidates[2]);
}

}  // namespace
}  // namespace kavo::application
