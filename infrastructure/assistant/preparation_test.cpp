#include "infrastructure/assistant/preparation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <vector>

#include "domain/profile/agent_profile.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/store/document.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using domain::AgentProfile;
using domain::ContextInjection;
using domain::McpCapability;
using domain::McpConfigStrategy;
using domain::McpTransport;
using domain::StructuredAdapter;
using testing::TempDir;
using Env = domain::EnvPairs;

constexpr std::string_view kProjectId = "0123456789abcdef0123456789abcdef";

domain::Project project(std::string root = "/proj") {
  domain::Project p;
  p.id = domain::ProjectId::from_uuid(Uuid::parse(kProjectId).value());
  p.root = domain::ProjectPath::create(std::move(root)).value();
  return p;
}

domain::Issue issue(std::string description = "Fix it.", std::string carnet = "- a note") {
  domain::Issue i;
  i.number = 7;
  i.title = "Crash on start";
  i.description = std::move(description);
  i.carnet = std::move(carnet);
  return i;
}

TEST(FsAssistantContextStore, BasePromptThenTheBoundTicket) {
  TempDir data;
  FsAssistantContextStore store(data.path() + "//", std::make_shared<LocalFileSystem>());
  EXPECT_EQ(store.context_path(), data / "assistant/ticket-assistant.md");
  struct Case {
    std::string name;
    std::optional<std::string> base_file;
    domain::Issue ticket;
    std::string text;  // or the error's message
  };
  const std::vector<Case> cases = {
      {"built-in base", std::nullopt, issue(),
       std::string(kTicketAssistantBasePrompt) +
           "\n\n## Bound Ticket\n\n- Ref: #7\n- Title: Crash on start\n\n### Description\n\n"
           "Fix it.\n\n### Carnet\n\n- a note\n"},
      {"the user's file, bytes unchanged; empty description and carnet", "Mine\r\n  ",
       issue("", ""),
       "Mine\r\n  \n\n## Bound Ticket\n\n- Ref: #7\n- Title: Crash on start\n\n### "
       "Description\n\n\n\n### Carnet\n\n\n"},
      {"not UTF-8", "ab\xff", issue(),
       "assistant context store failed: invalid utf-8 sequence from index 2"},
  };
  for (const Case& c : cases) {
    if (c.base_file) testing::spit(store.context_path(), *c.base_file);
    auto got = store.prepare_ticket_assistant_context(project(), c.ticket);
    EXPECT_EQ(got ? got->content : got.error().message(), c.text) << c.name;
    if (got) {
      EXPECT_EQ(got->file_name, "ticket-assistant.md");
      EXPECT_EQ(got->project_root, "/proj");
    }
  }
  ASSERT_EQ(::chmod((data / "assistant").c_str(), 0), 0);
  if (::geteuid() != 0) {
    auto denied = store.prepare_ticket_assistant_context(project(), issue());
    ASSERT_FALSE(denied.has_value());
    EXPECT_TRUE(denied.error().message().starts_with("assistant context store failed: "));
  }
  ::chmod((data / "assistant").c_str(), 0755);
}

class Preparer : public ::testing::Test {
 protected:
  Preparer()
      : fs_(std::make_shared<LocalFileSystem>()),
        secrets_(std::make_shared<store::secrets::FsSecretStore>(data_ / "secrets", fs_)),
        preparer_(
            fs_, std::make_shared<CliAgentRuntime>(std::make_shared<LocalProcessSpawner>()),
            [this](const domain::Project& p, std::string_view requester) {
              if (!with_runtime_) return std::optional<assistant::McpRuntime>();
              return std::optional<assistant::McpRuntime>(
                  {"/opt/kavo", "/run/k.sock", p.id.to_string(), std::string(requester)});
            },
            secrets_) {
    ::unsetenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  }

  Result<domain::StructuredSessionEnvironment, domain::RuntimeError> prepare(
      const AgentProfile& p, std::string data_dir = "") {
    return preparer_.prepare(project(), 7, p, context_, data_dir.empty() ? data_.path() : data_dir,
                             "ticket-assistant:x:7");
  }
  std::string folder() const {
    return data_ / "assistant/tickets/" + std::string(kProjectId) + "/7";
  }

  static AgentProfile profile(ContextInjection injection,
                              std::optional<McpConfigStrategy> mcp = std::nullopt,
                              std::optional<StructuredAdapter> adapter = std::nullopt) {
    AgentProfile p;
    p.name = "assistant";
    p.command = "agent-cli";
    p.args = {"--headless"};
    p.context_injection = std::move(injection);
    p.structured_adapter = adapter;
    if (mcp) p.mcp = McpCapability{std::move(*mcp), McpTransport::Stdio};
    return p;
  }

  TempDir data_;
  bool with_runtime_ = false;
  std::shared_ptr<LocalFileSystem> fs_;
  std::shared_ptr<store::secrets::FsSecretStore> secrets_;
  TicketAssistantEnvironmentPreparer preparer_;
  domain::PreparedContext context_{"# ctx\n", "ticket-assistant.md", "/proj"};
};

TEST_F(Preparer, ContextFileByInjection) {
  struct Case {
    std::string name;
    ContextInjection injection;
    std::string file;
    Env env;
  };
  const std::string ctx = folder() + "/ticket-assistant.md";
  const std::vector<Case> cases = {
      {"convention file", {ContextInjection::ConventionFile{"CLAUDE.md"}}, "CLAUDE.md", {}},
      {"stdin still gets the file", {ContextInjection::Stdin{}}, "ticket-assistant.md", {}},
      {"flag", {ContextInjection::Flag{"--ctx {path}"}}, "ticket-assistant.md", {}},
      {"env names the file, not the text",
       {ContextInjection::Env{"CTX"}},
       "ticket-assistant.md",
       {{"CTX", ctx}}},
  };
  for (const Case& c : cases) {
    auto got = prepare(profile(c.injection));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->working_dir, folder()) << c.name;
    EXPECT_EQ(got->env, c.env) << c.name;
    EXPECT_EQ(got->written_files, std::vector<std::string>{folder() + "/" + c.file}) << c.name;
    EXPECT_EQ(got->mcp_config_path, std::nullopt) << c.name;
    EXPECT_EQ(testing::slurp(folder() + "/" + c.file), "# ctx\n") << c.name;
  }
  // Without an MCP capability only the context files are there.
  EXPECT_EQ(testing::names_in(folder()).size(), 2u);
}

TEST_F(Preparer, McpWiringByStrategy) {
  with_runtime_ = true;
  const ContextInjection stdin_ctx{ContextInjection::Stdin{}};
  {
    auto got =
        prepare(profile(stdin_ctx, McpConfigStrategy{McpConfigStrategy::ConfigFile{".mcp.json"}}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mcp_config_path, folder() + "/.mcp.json");
    EXPECT_EQ(
        testing::slurp(folder() + "/.mcp.json"),
        (domain::McpServerWiring{"/opt/kavo",
                                 {"mcp-server", "--endpoint", "/run/k.sock", "--project",
                                  project().id.to_string(), "--requester", "ticket-assistant:x:7"},
                                 McpTransport::Stdio})
            .to_mcp_json());
  }
  {
    auto got = prepare(profile(stdin_ctx, McpConfigStrategy{McpConfigStrategy::Env{"MCP_HOME"}}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->env, (Env{{"MCP_HOME", folder()}}));
  }
  {
    // A flag has no place in the result: nothing is written for it.
    auto got = prepare(profile(stdin_ctx, McpConfigStrategy{McpConfigStrategy::Flag{"--mcp"}}));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->env.empty());
    EXPECT_EQ(got->written_files.size(), 1u);
  }
}

TEST_F(Preparer, TomlConfigurationIsMergedAndTrusted) {
  const AgentProfile p = profile(
      {ContextInjection::Stdin{}},
      McpConfigStrategy{McpConfigStrategy::TomlConfigHome{".codex/config.toml", "CODEX_HOME"}});
  const std::string toml = folder() + "/.codex/config.toml";
  const std::string table =
      domain::mcp_server_wiring(McpTransport::Stdio, std::nullopt).to_config_toml();
  const std::string trust = "\n[projects.\"" + folder() +
                            "\"]\ntrust_level = \"trusted\"\n\n[projects.\"/proj\"]\n"
                            "trust_level = \"trusted\"\n";
  testing::spit(toml, "model = \"m\"\r\n[mcp_servers.kavo]\ncommand = \"old\"\n[tui]\nx = 1\n");
  auto got = prepare(p);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->env, (Env{{"CODEX_HOME", folder() + "/.codex"}}));
  EXPECT_EQ(got->mcp_config_path, toml);
  const std::string merged = "model = \"m\"\n" + table + "[tui]\nx = 1\n" + trust;
  EXPECT_EQ(testing::slurp(toml), merged);
  // Again: the table is replaced in place and no trust entry is added.
  ASSERT_TRUE(prepare(p).has_value());
  EXPECT_EQ(testing::slurp(toml), merged);

  testing::spit(toml, "bad \xff");
  auto bad = prepare(p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "agent runtime: invalid invocation: invalid utf-8 sequence from index 4");
  EXPECT_EQ(testing::slurp(toml), "bad \xff");
}

TEST_F(Preparer, OpenCodeConfigurationIsPrivate) {
  const McpConfigStrategy oc{McpConfigStrategy::OpenCodeConfig{"opencode.json"}};
  AgentProfile local = profile({ContextInjection::Stdin{}}, oc, StructuredAdapter::OpenCode);
  local.opencode =
      domain::OpenCodeConfig{"http://h/v1", "sk-local", "m", std::nullopt, false, std::nullopt};
  auto got = prepare(local);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const std::string home = folder() + "/.opencode";
  const std::string path = folder() + "/opencode.json";
  EXPECT_EQ(got->env, (Env{{"OPENCODE_CONFIG", path},
                           {"HOME", home},
                           {"XDG_CONFIG_HOME", home + "/config"},
                           {"XDG_DATA_HOME", home + "/data"},
                           {"XDG_CACHE_HOME", home + "/cache"},
                           {"OPENCODE_DISABLE_AUTOUPDATE", "1"}}));
  for (const char* sub : {"/config", "/data", "/cache"}) EXPECT_TRUE(testing::exists(home + sub));
  EXPECT_EQ(testing::slurp(path), json::write_compact(domain::opencode_config_json(
                                      *local.opencode, "/proj", std::nullopt, std::nullopt,
                                      assistant::resolve_opencode_mcp_timeout_ms())));
  EXPECT_EQ(testing::mode_of(path), 0600u);

  // Another adapter: no OpenCode file and no variables.
  AgentProfile claude = local;
  claude.structured_adapter = StructuredAdapter::Claude;
  ::unlink(path.c_str());
  got = prepare(claude);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->env.empty());
  EXPECT_FALSE(testing::exists(path));
}

TEST_F(Preparer, OpenCodeProviderKeyComesFromTheSecretStore) {
  AgentProfile p = profile({ContextInjection::Stdin{}},
                           McpConfigStrategy{McpConfigStrategy::OpenCodeConfig{"cfg/oc.json"}},
                           StructuredAdapter::OpenCode);
  p.opencode_provider =
      domain::OpenCodeProviderConfig{"zen", "big", domain::SecretRef("oc.zen"), std::nullopt};
  auto missing = prepare(p);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "agent runtime: invalid invocation: no secret found for OpenCode provider `zen` "
            "(secret ref `oc.zen`)");
  EXPECT_FALSE(testing::exists(folder() + "/cfg/oc.json"));

  ASSERT_TRUE(secrets_->put(domain::SecretRef("oc.zen"), "sk-secret").has_value());
  auto got = prepare(p);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const std::string path = folder() + "/cfg/oc.json";
  EXPECT_NE(testing::slurp(path).find(R"("options":{"apiKey":"sk-secret"})"), std::string::npos);
  EXPECT_EQ(testing::mode_of(path), 0600u);
}

TEST_F(Preparer, RefusedInputs) {
  struct Case {
    std::string name;
    AgentProfile profile;
    std::string data_dir;
    std::string message;
  };
  AgentProfile relative_cwd = profile({ContextInjection::Stdin{}});
  relative_cwd.cwd_template = "work/here";
  const std::vector<Case> cases = {
      {"relative data folder", profile({ContextInjection::Stdin{}}), "data",
       "agent runtime: invalid invocation: path `data/assistant/tickets/" +
           std::string(kProjectId) + "/7` must be absolute"},
      {"blank data folder", profile({ContextInjection::Stdin{}}), "//",
       "agent runtime: invalid invocation: field `project.root` must not be empty"},
      {"the runtime's own error passes unchanged", relative_cwd, "",
       "agent runtime: invalid invocation: path `work/here` must be absolute"},
      {"a convention file outside the folder",
       profile({ContextInjection::ConventionFile{"../../escape.md"}}), "",
       "agent runtime: invalid invocation: path `../../escape.md` must be relative and must not "
       "contain `..`"},
      {"an MCP file outside the folder",
       profile({ContextInjection::Stdin{}},
               McpConfigStrategy{McpConfigStrategy::ConfigFile{"/etc/x.json"}}),
       "",
       "agent runtime: invalid invocation: path `/etc/x.json` must be relative and must not "
       "contain `..`"},
  };
  for (const Case& c : cases) {
    auto got = prepare(c.profile, c.data_dir);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
  EXPECT_FALSE(testing::exists(data_ / "escape.md"));
  EXPECT_FALSE(testing::exists(data_ / "assistant/tickets/escape.md"));
}

TEST_F(Preparer, WaitsForAnotherPreparationOfTheSameFolder) {
  const AgentProfile p = profile({ContextInjection::Stdin{}});
  std::future<bool> done;
  {
    const auto held = store::document::lock(folder());
    done = std::async(std::launch::async, [&] { return prepare(p).has_value(); });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(testing::exists(folder()));
  }
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(testing::exists(folder() + "/ticket-assistant.md"));
}

TEST_F(Preparer, PortReportsTheDisplayText) {
  auto got = preparer_.prepare_ticket_assistant(
      project(), issue(), profile({ContextInjection::Stdin{}}), context_, "rel", "r");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("agent runtime: invalid invocation: path `rel/"))
      << got.error();
}

}  // namespace
}  // namespace kavo::infrastructure
