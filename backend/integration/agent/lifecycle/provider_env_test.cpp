#include "application/agent/lifecycle/provider_env.hpp"

#include <gtest/gtest.h>

#include "backend/integration/testing/lifecycle_support.hpp"

namespace kavo::application {
namespace {

TEST(ProviderEnv, Upsert) {
  struct Case {
    domain::EnvPairs env;
    std::string name, value;
    domain::EnvPairs after;
  };
  const std::vector<Case> cases = {
      {{}, "K", "v", {{"K", "v"}}},
      {{{"A", "1"}, {"K", "old"}, {"B", "2"}}, "K", "v", {{"A", "1"}, {"K", "v"}, {"B", "2"}}},
      {{{"K", "1"}, {"K", "2"}}, "K", "v", {{"K", "v"}, {"K", "2"}}},
      {{{"k", "1"}}, "K", "", {{"k", "1"}, {"K", ""}}},
  };
  for (Case c : cases) {
    upsert_env(c.env, c.name, c.value);
    EXPECT_EQ(c.env, c.after) << c.name;
  }
}

TEST(ProviderEnv, Keys) {
  constexpr std::string_view kCodex =
      R"("codexProvider":{"providerId":"openai","model":"gpt-5","apiKeyRef":"codex.key"})";
  constexpr std::string_view kClaude =
      R"("claudeProvider":{"providerId":"anthropic","model":"opus","apiKeyRef":"claude.key"})";
  const std::string both = std::string(kCodex) + "," + std::string(kClaude);
  const std::string run = "/p/.kavoi/run/a/";

  enum class Store { None, Both, ClaudeOnly, CodexOnly, Broken, EmptyKey };
  struct Case {
    std::string name;
    std::string fields;
    Store store;
    std::string error;  // the display text, "" on success
    domain::EnvPairs env;
    int gets;
  };
  const domain::EnvPairs before = {{"OPENAI_API_KEY", "runtime"}, {"PATH", "/bin"}};
  const std::vector<Case> cases = {
      {"no selection, no store", "", Store::None, "", before, 0},
      {"Codex: key replaced in place, home appended",
       std::string(kCodex),
       Store::Both,
       "",
       {{"OPENAI_API_KEY", "sk-codex"}, {"PATH", "/bin"}, {"CODEX_HOME", "/p/.kavoi/run/a/.codex"}},
       1},
      {"both",
       both,
       Store::Both,
       "",
       {{"OPENAI_API_KEY", "sk-codex"},
        {"PATH", "/bin"},
        {"CODEX_HOME", "/p/.kavoi/run/a/.codex"},
        {"ANTHROPIC_API_KEY", "sk-claude"}},
       2},
      {"Codex without a store", std::string(kCodex), Store::None,
       "invalid input: Codex provider profile requires a SecretStore, none injected", before, 0},
      {"Claude without a store", std::string(kClaude), Store::None,
       "invalid input: Claude provider profile requires a SecretStore, none injected", before, 0},
      {"Codex key missing: the Claude key is never read", both, Store::ClaudeOnly,
       "invalid input: no secret found for Codex provider `openai` (secret ref `codex.key`)",
       before, 1},
      {"Claude key missing", both, Store::CodexOnly,
       "invalid input: no secret found for Claude provider `anthropic` (secret ref `claude.key`)",
       before, 2},
      {"store failing", std::string(kClaude), Store::Broken,
       "store error: secret store crypto failure: bad tag", before, 1},
      {"an empty stored key is set",
       std::string(kClaude),
       Store::EmptyKey,
       "",
       {{"OPENAI_API_KEY", "runtime"}, {"PATH", "/bin"}, {"ANTHROPIC_API_KEY", ""}},
       1},
  };
  for (const Case& c : cases) {
    testing::FillableSecretStore store;
    if (c.store == Store::Both || c.store == Store::CodexOnly)
      store.secrets["codex.key"] = "sk-codex";
    if (c.store == Store::Both || c.store == Store::ClaudeOnly)
      store.secrets["claude.key"] = "sk-claude";
    if (c.store == Store::EmptyKey) store.secrets["claude.key"] = "";
    if (c.store == Store::Broken) store.fail = domain::SecretStoreError::Crypto{"bad tag"};
    domain::EnvPairs env = before;
    const auto done =
        apply_profile_provider_env(testing::profile(testing::kAgentsMd, c.fields),
                                   c.store == Store::None ? nullptr : &store, run, env);
    EXPECT_EQ(done ? "" : done.error().message(), c.error) << c.name;
    // A failed step leaves the launch's list to be discarded; a finished one
    // is exact.
    if (done) {
      EXPECT_EQ(env, c.env) << c.name;
    }
    EXPECT_EQ(store.gets, c.gets) << c.name;
  }
}

}  // namespace
}  // namespace kavo::application
