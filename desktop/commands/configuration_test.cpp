// The permission, profile and provider commands through the router over a
// real core in a temporary data folder: answers compared whole, then the
// files left behind.
#include "backend/dto/configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "application/agent/catalogue.hpp"
#include "application/mcp_tool_permissions.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::configuration_test {
namespace {

using infrastructure::testing::exists;
using infrastructure::testing::mode_of;
using infrastructure::testing::ScopedEnv;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kAgent = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kProfile = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

std::string ok(const auto& value) { return "ok " + json::write_compact(value); }

struct Case {
  std::string command;
  std::string args;
  std::string answer;
};

struct ConfigurationCommands : CommandTest {
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command + " " + c.args);
      EXPECT_EQ(call(c.command, c.args), c.answer);
    }
  }

  std::string profiles_file() const { return data() + "/profiles.json"; }
  std::string secrets_file() const { return data() + "/secrets.json"; }
};

std::string request(std::string_view body) { return fmt::format(R"({{"request":{}}})", body); }

// A project's three permission documents, each read, changed and resolved.
TEST_F(ConfigurationCommands, PermissionDocuments) {
  const auto p = add_project("proj", std::string(kP));
  const std::string pid = fmt::format(R"({{"projectId":"{}"}})", kP);
  const auto catalogue = application::McpToolPermissionCatalogue::standard();
  const auto mcp = [&](std::optional<domain::McpToolPolicy> project_default,
                       std::vector<domain::AgentMcpToolPolicyOverride> agents) {
    return ok(backend::dto::ProjectMcpToolPermissionsDto{
        1, {catalogue.read_only(), catalogue.write_action()}, std::move(project_default),
        std::move(agents)});
  };
  const std::string read_only = json::write_compact(catalogue.read_only()[0]);
  const auto agent = id_of<domain::AgentId>(kAgent);
  const domain::McpToolPolicy only_first{{catalogue.read_only()[0]}};
  const std::string set = R"({"rules":[],"fallback":"ask"})";

  run({
      {"get_project_permissions", pid, R"(ok {"version":1})"},
      {"get_project_system_permissions", pid, R"(ok {"version":1})"},
      {"get_mcp_tool_permissions", pid, mcp(std::nullopt, {})},
      {"resolve_agent_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kAgent)), "ok null"},
      {"update_agent_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"{}","permissions":{}}})", kP, kAgent,
                           set)),
       fmt::format(R"(ok {{"version":1,"agents":[{{"agentId":"{}","permissions":{}}}]}})", kAgent,
                   set)},
      {"resolve_agent_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kAgent)), "ok " + set},
      {"update_agent_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"{}","permissions":null}})", kP,
                           kAgent)),
       R"(ok {"version":1})"},
      {"update_project_permissions",
       request(fmt::format(R"({{"projectId":"{}","permissions":{}}})", kP, set)),
       fmt::format(R"(ok {{"version":1,"projectDefaults":{}}})", set)},
      {"update_project_system_permissions",
       request(fmt::format(R"({{"projectId":"{}","permissions":{{"network":"deny"}}}})", kP)),
       R"(ok {"version":1,"projectDefault":{"network":"deny"}})"},
      {"update_agent_system_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"{}","permissions":{{"network":"ask"}}}})",
                           kP, kAgent)),
       fmt::format(R"(ok {{"version":1,"projectDefault":{{"network":"deny"}},"agents":[{{"agentId":"{}","permissions":{{"network":"ask"}}}}]}})",
                   kAgent)},
      {"update_project_mcp_tool_permissions",
       request(fmt::format(R"({{"projectId":"{}","policy":{{"allowedTools":[{}]}}}})", kP,
                           read_only)),
       mcp(only_first, {})},
      {"update_agent_mcp_tool_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"{}","policy":{{"allowedTools":[]}}}})",
                           kP, kAgent)),
       mcp(only_first, {{agent, domain::McpToolPolicy{}}})},
  });
  // The system view asks the runtime; whatever it reports, the answer is
  // the record of what the project wants.
  const std::string resolved = call(
      "resolve_agent_system_permissions",
      request(fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kAgent)));
  EXPECT_TRUE(resolved.starts_with(R"(ok {"wanted":"ask",)")) << resolved;

  // Refusals change nothing: the documents on disk stay as they were.
  const std::string kavoi = p.root.text() + "/.kavoi/";
  std::map<std::string, std::string> before;
  for (const auto& name : infrastructure::testing::names_in(kavoi))
    if (name.ends_with(".json")) before[name] = slurp(kavoi + name);
  ASSERT_EQ(before.size(), 3u) << "the three permission documents";
  run({
      {"update_project_mcp_tool_permissions",
       request(fmt::format(R"({{"projectId":"{}","policy":{{"allowedTools":["kavo_nothing"]}}}})",
                           kP)),
       err("INVALID", "invalid input: unknown MCP tool: kavo_nothing")},
      {"update_agent_mcp_tool_permissions",
       request(fmt::format(R"({{"projectId":"{}","agentId":"nobody","policy":{{"allowedTools":["kavo_nothing"]}}}})",
                           kP)),
       err("INVALID", "invalid agent id: nobody")},
      {"update_agent_permissions",
       request(R"({"projectId":"bad","agentId":"nobody","permissions":null})"),
       err("INVALID", "invalid project id: bad")},
      {"get_project_permissions", fmt::format(R"({{"projectId":"{}"}})", kUnknown),
       err("NOT_FOUND", "not found: store item")},
      {"update_project_permissions", "{}",
       R"(err "invalid args `request` for command `update_project_permissions`: command update_project_permissions missing required key request")"},
      {"resolve_agent_permissions", request(R"({"projectId":1})"),
       R"(err "invalid args `request` for command `resolve_agent_permissions`: invalid type: integer `1`, expected a string")"},
  });
  for (const auto& [name, bytes] : before) EXPECT_EQ(slurp(kavoi + name), bytes) << name;
}

// The user's profiles: none stored, the three reference profiles, the
// first-run choice, the store's refusals and the id check.
TEST_F(ConfigurationCommands, Profiles) {
  const auto references = application::selectable_reference_profiles();
  ASSERT_EQ(references.size(), 3u);
  EXPECT_EQ(references[0].id, application::reference_profile_id("claude"));
  EXPECT_EQ(references[1].id, application::reference_profile_id("codex"));
  EXPECT_EQ(references[2].id, application::reference_profile_id("opencode-llamacpp"));

  domain::AgentProfile both = references[2];
  both.opencode_provider = *json::read<domain::OpenCodeProviderConfig>(
      R"({"providerId":"anthropic","model":"m","apiKeyRef":"kavo-key"})");
  domain::AgentProfile unnamed = references[0];
  unnamed.id = id_of<domain::ProfileId>(kProfile);
  unnamed.name = "";

  run({
      {"list_profiles", "{}", "ok []"},
      {"reference_profiles", "{}", ok(references)},
      {"detect_profiles", request(R"({"candidates":[]})"), "ok []"},
      {"save_profile", request(fmt::format(R"({{"profile":{}}})", json::write_compact(both))),
       err("INVALID",
           "invalid input: profile `OpenCode + llama.cpp` carries both `opencode` and "
           "`opencodeProvider` (mutually exclusive)")},
      {"delete_profile", R"({"profileId":"abc"})", err("INVALID", "invalid profile id: abc")},
      {"delete_profile", fmt::format(R"({{"profileId":"{}"}})", kUnknown),
       err("NOT_FOUND", "not found: store item")},
  });
  EXPECT_FALSE(exists(profiles_file())) << "a refused command writes nothing";

  run({
      {"configure_profiles", request(R"({"profiles":[]})"), "ok []"},
      {"first_run_state", "{}",
       ok(backend::dto::FirstRunStateDto{false, application::selectable_reference_profiles()})},
      {"save_profile", request(fmt::format(R"({{"profile":{}}})", json::write_compact(unnamed))),
       ok(unnamed)},
      {"list_profiles", "{}", ok(std::vector{unnamed})},
  });
  // The OpenCode profile keeps its key in this file: private from the start.
  EXPECT_EQ(mode_of(profiles_file()), 0600u);

  // No seed stored: the clone of the reference profile is named after it,
  // and stored.
  const std::string cloned = call("clone_opencode_profile_from_seed", request("{}"));
  ASSERT_TRUE(cloned.starts_with("ok ")) << cloned;
  const auto made = json::read<domain::AgentProfile>(cloned.substr(3));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "OpenCode + llama.cpp copy");
  EXPECT_NE(made->id, references[2].id);
  EXPECT_EQ(made->opencode, references[2].opencode);

  run({
      {"delete_profile", fmt::format(R"({{"profileId":"{}"}})", kProfile), "ok null"},
      {"list_profiles", "{}", "ok [" + cloned.substr(3) + "]"},
  });
}

// A damaged profiles document answers its error and is never overwritten.
TEST_F(ConfigurationCommands, DamagedProfilesDocumentIsKept) {
  spit(profiles_file(), "{\"version\":1,\"profiles\":[");
  const std::string damaged = call("list_profiles", "{}");
  EXPECT_TRUE(damaged.starts_with(R"(err {"code":"STORE","message":)")) << damaged;
  const std::string refs = json::write_compact(application::selectable_reference_profiles());
  EXPECT_EQ(call("configure_profiles", request(fmt::format(R"({{"profiles":{}}})", refs))),
            damaged);
  EXPECT_EQ(slurp(profiles_file()), "{\"version\":1,\"profiles\":[");
}

// Which candidates' programs answer on PATH: fake CLIs in a temporary
// folder put first.
TEST_F(ConfigurationCommands, DetectsInstalledClis) {
  const std::string bin = dir / "bin";
  const auto script = [&](const std::string& name, const char* body) {
    spit(bin + "/" + name, std::string("#!/bin/sh\n") + body + "\n");
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  };
  script("claude", "echo '1.0.0 (fake)'");
  script("codex", "exit 3");
  const char* path = std::getenv("PATH");
  const ScopedEnv on_path("PATH", (bin + ":" + (path ? path : "")).c_str());

  const auto references = application::selectable_reference_profiles();
  std::vector<backend::dto::ProfileAvailabilityDto> expected;
  for (std::size_t i = 0; i < references.size(); ++i) expected.push_back({references[i], i == 0});
  EXPECT_EQ(call("detect_profiles",
                 request(fmt::format(R"({{"candidates":{}}})", json::write_compact(references)))),
            ok(expected));
  EXPECT_FALSE(exists(profiles_file()));
}

// The provider lists, and the saves' refusals with what each leaves behind.
TEST_F(ConfigurationCommands, Providers) {
  // No OpenCode cache: the fallback list.
  const ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
  const auto profile = json::write_compact(application::selectable_reference_profiles()[1]);
  run({
      {"list_codex_providers", "{}",
       R"(ok [{"providerId":"openai","displayName":"OpenAI","models":["gpt-5","gpt-5-mini","gpt-5-codex","o3"],"customSupported":true}])"},
      {"list_claude_providers", "{}",
       ok(backend::dto::claude_provider_list_dto(
           application::ListClaudeProviders().execute()))},
      {"list_opencode_providers", "{}",
       ok(backend::dto::opencode_provider_list_dto(
           application::ListOpenCodeProviders().execute()))},
      {"save_claude_provider_profile", "{}",
       R"(err "invalid args `request` for command `save_claude_provider_profile`: command save_claude_provider_profile missing required key request")"},
      {"save_opencode_provider_profile",
       request(fmt::format(
           R"({{"profile":{},"providerId":"acme","model":"m1","apiKey":"sk-secret"}})", profile)),
       err("INVALID", "invalid input: provider `acme` is absent from models.dev")},
  });
  EXPECT_FALSE(exists(profiles_file()));
  EXPECT_FALSE(exists(secrets_file())) << "a catalogue refusal stores no key";

  const std::string claude = call("list_claude_providers", "{}");
  EXPECT_TRUE(claude.starts_with(R"(ok [{"providerId":"anthropic",)")) << claude;
  EXPECT_EQ(claude.find("customSupported"), std::string::npos);
  const std::string opencode = call("list_opencode_providers", "{}");
  EXPECT_TRUE(opencode.starts_with(R"(ok [{"providerId":"anthropic",)")) << opencode;
  const std::size_t openrouter = opencode.find(R"("providerId":"openrouter")");
  EXPECT_NE(openrouter, std::string::npos);
  EXPECT_LT(openrouter, opencode.find(R"("providerId":"openai")"));

  // The selection is checked before the key is stored: a refused save
  // leaves no key behind.
  run({{"save_codex_provider_profile",
        request(fmt::format(R"({{"profile":{},"providerId":"","model":"gpt-5","apiKey":"sk-x"}})",
                            profile)),
        err("INVALID", "invalid input: field `codexProvider.providerId` must not be empty")}});
  EXPECT_FALSE(exists(secrets_file()));
  EXPECT_FALSE(exists(profiles_file()));

  const std::string saved = call(
      "save_claude_provider_profile",
      request(fmt::format(
          R"({{"profile":{},"providerId":"anthropic","model":"claude-sonnet-4-5","apiKey":"sk-y"}})",
          json::write_compact(application::selectable_reference_profiles()[0]))));
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  EXPECT_EQ(saved.find("sk-y"), std::string::npos) << "the key stays in the secret store";
  EXPECT_EQ(call("list_profiles", "{}"), "ok [" + saved.substr(3) + "]");
  EXPECT_EQ(mode_of(secrets_file()), 0600u);
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::configuration_test
