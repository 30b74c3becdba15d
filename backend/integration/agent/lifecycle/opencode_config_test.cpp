#include "application/agent/lifecycle/opencode_config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "application/agent/lifecycle/run_dir.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/profile/opencode_documents.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

namespace tt = infrastructure::testing;

constexpr std::string_view kLocal =
    R"("opencode":{"baseURL":"http://127.0.0.1:8080/v1","apiKey":"zt-ab-nul","model":"qwen3-coder-30b"})";
constexpr std::string_view kCloud =
    R"("opencodeProvider":{"providerId":"zen","model":"big","apiKeyRef":"opencode.zen"})";
constexpr std::string_view kCustom =
    R"("opencodeProvider":{"providerId":"mine","model":"m1","apiKeyRef":"opencode.mine",)"
    R"("custom":{"npm":"@ai-sdk/openai-compatible","baseUrl":"https://llm.example/v1","displayName":"Mine 1"}})";

domain::AgentProfile opencode(std::string_view settings, std::string_view adapter = "openCode",
                              std::string_view target = "opencode.json") {
  std::string fields = R"("mcp":{"config":{"strategy":"openCodeConfig","target":")" +
                       std::string(target) + R"("},"transport":"stdio"})";
  if (!adapter.empty()) fields += R"(,"structuredAdapter":")" + std::string(adapter) + "\"";
  if (!settings.empty()) fields += "," + std::string(settings);
  return testing::profile(testing::kAgentsMd, fields);
}

TEST(OpenCodeConfig, DocumentsGolden) {
  ::unsetenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  const domain::AgentProfile local = opencode(kLocal);
  // The local example of the reference profile, byte for byte.
  testing::expect_golden(
      "opencode_local.json",
      json::write_compact(domain::opencode_config_json(
          *local.opencode, "/p", std::nullopt, std::nullopt, resolve_opencode_mcp_timeout_ms())));
  const domain::AgentProfile cloud = opencode(kCustom);
  testing::expect_golden(
      "opencode_cloud.json",
      json::write_compact(domain::opencode_provider_config_json(
          *cloud.opencode_provider, "sk-\"secret\"", "/home/u/proj", testing::kRuntime,
          domain::EffectivePermissions{{}, domain::Posture::Allow},
          resolve_opencode_mcp_timeout_ms())));
}

TEST(OpenCodeConfig, TimeoutReadAtEachCall) {
  ::setenv("KAVO_OPENCODE_MCP_TIMEOUT_MS", " 600000 ", 1);
  EXPECT_EQ(resolve_opencode_mcp_timeout_ms(), 600000u);
  ::setenv("KAVO_OPENCODE_MCP_TIMEOUT_MS", "\xff", 1);
  EXPECT_EQ(resolve_opencode_mcp_timeout_ms(), 14400000u);
  ::unsetenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  EXPECT_EQ(resolve_opencode_mcp_timeout_ms(), 14400000u);
}

TEST(OpenCodeConfig, Step) {
  ::unsetenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  tt::TempDir tmp;
  infrastructure::LocalFileSystem fs;
  const std::string root = tmp.path();
  const std::string run = root + "/.kavoi/run/" + testing::kAgent.to_string();
  const std::string home = run + "/.opencode";
  const std::optional<domain::EffectivePermissions> deny =
      domain::EffectivePermissions{{}, domain::Posture::Deny};

  enum class Store { None, Filled, Empty, Broken };
  struct Case {
    std::string name;
    domain::AgentProfile profile;
    Store store;
    std::string run_dir;  // as the launch has it
    std::string target;
    std::string error;               // "" on success
    std::optional<json::Value> doc;  // the file, when one is written
  };
  const json::Value local =
      domain::opencode_config_json(*opencode(kLocal).opencode, root, std::nullopt, deny, 14400000);
  const json::Value cloud = domain::opencode_provider_config_json(
      *opencode(kCloud).opencode_provider, "sk-zen", root, std::nullopt, deny, 14400000);
  const std::vector<Case> cases = {
      {"local settings, no store needed", opencode(kLocal), Store::None, run, "opencode.json", "",
       local},
      {"both: the local document, the store not consulted",
       opencode(std::string(kLocal) + "," + std::string(kCloud)), Store::Broken, run,
       "opencode.json", "", local},
      {"cloud", opencode(kCloud), Store::Filled, run, "opencode.json", "", cloud},
      {"cloud without a store", opencode(kCloud), Store::None, run, "opencode.json",
       "invalid input: OpenCode cloud provider profile requires a SecretStore, none injected",
       std::nullopt},
      {"cloud, key not stored", opencode(kCloud), Store::Empty, run, "opencode.json",
       "invalid input: no secret found for OpenCode provider `zen` (secret ref `opencode.zen`)",
       std::nullopt},
      {"cloud, store failing", opencode(kCloud), Store::Broken, run, "opencode.json",
       "store error: secret store io failed: disk", std::nullopt},
      {"a run folder text ending in a separator", opencode(kLocal), Store::None, run + "/",
       "opencode.json", "", local},
      {"a target in a folder", opencode(kLocal, "openCode", "cfg/oc.json"), Store::None, run,
       "cfg/oc.json", "", local},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root + "/.kavoi");
    ASSERT_TRUE(fs.create_dir_all(run));
    testing::FillableSecretStore store;
    if (c.store == Store::Filled) store.secrets["opencode.zen"] = "sk-zen";
    if (c.store == Store::Broken) store.fail = domain::SecretStoreError::Io{"disk"};
    domain::SpawnSpec spec{"opencode", {}, run, {{"HOME", "/root"}}, {}, {}};
    McpConfigInputs in{c.run_dir, root, std::nullopt,
                       deny,      fs,   c.store == Store::None ? nullptr : &store};
    const auto done = apply_mcp_config(c.profile, in, spec);
    EXPECT_EQ(done ? "" : done.error().message(), c.error) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(spec.env, (domain::EnvPairs{{"HOME", "/root"}})) << c.name;
      EXPECT_FALSE(tt::exists(home)) << c.name;
      continue;
    }
    const std::string config = run + "/" + c.target;
    EXPECT_EQ(tt::slurp(config), json::write_compact(*c.doc)) << c.name;
    // The document holds API keys.
    EXPECT_EQ(tt::mode_of(config), 0600u) << c.name;
    for (const char* sub : {"/config", "/data", "/cache"})
      EXPECT_TRUE(std::filesystem::is_directory(home + sub)) << c.name << sub;
    EXPECT_EQ(spec.env, (domain::EnvPairs{{"HOME", "/root"},
                                          {"OPENCODE_CONFIG", config},
                                          {"HOME", home},
                                          {"XDG_CONFIG_HOME", home + "/config"},
                                          {"XDG_DATA_HOME", home + "/data"},
                                          {"XDG_CACHE_HOME", home + "/cache"},
                                          {"OPENCODE_DISABLE_AUTOUPDATE", "1"}}))
        << c.name;
    EXPECT_EQ(store.gets, c.name == "cloud" ? 1 : 0) << c.name;
  }
}

TEST(OpenCodeConfig, NothingForOtherProfiles) {
  tt::TempDir tmp;
  infrastructure::LocalFileSystem fs;
  for (const domain::AgentProfile& p :
       {opencode(kLocal, "codex"), opencode(kLocal, ""), opencode("")}) {
    domain::SpawnSpec spec;
    const std::optional<domain::EffectivePermissions> none;
    McpConfigInputs in{tmp.path(), tmp.path(), std::nullopt, none, fs, nullptr};
    ASSERT_TRUE(apply_mcp_config(p, in, spec));
    EXPECT_TRUE(spec.env.empty());
    EXPECT_TRUE(fs.list(tmp.path())->empty());
  }
}

// A failed write does not stop the launch, and the variables still point
// where the file should be.
TEST(OpenCodeConfig, FailedWriteStillSetsTheVariables) {
  tt::TempDir tmp;
  infrastructure::LocalFileSystem fs;
  std::filesystem::create_directories(tmp / "opencode.json");
  domain::SpawnSpec spec;
  const std::optional<domain::EffectivePermissions> none;
  McpConfigInputs in{tmp.path(), tmp.path(), std::nullopt, none, fs, nullptr};
  ASSERT_TRUE(apply_mcp_config(opencode(kLocal), in, spec));
  ASSERT_EQ(spec.env.size(), 6u);
  EXPECT_EQ(spec.env.front().second, tmp / "opencode.json");
}

}  // namespace
}  // namespace kavo::application
