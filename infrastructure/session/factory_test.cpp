#include "infrastructure/session/factory.hpp"

#include <gtest/gtest.h>

#include "domain/profile/agent_profile.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/session.hpp"

namespace kavo::infrastructure {
namespace {

using domain::AgentProfile;
using domain::StructuredAdapter;
using domain::ToolInvocationError;

class RecordingTools final : public domain::ToolInvoker {
 public:
  std::vector<domain::ToolSpec> tools() override {
    return {{"t", "d", json::Value(json::Object{})}};
  }
  Result<std::string, ToolInvocationError> call(std::string_view name,
                                                std::string_view arguments) override {
    calls.push_back(std::string(name) + " " + std::string(arguments));
    if (name == "fails") return std::unexpected(ToolInvocationError::Rejected{"no"});
    return std::string("r");
  }
  std::vector<std::string> calls;
};

TEST(ProjectScopedToolInvoker, StampsEveryCall) {
  struct Case {
    std::string name;
    std::string arguments;
    std::string outcome;  // what reached the inner invoker, or the error
  } cases[] = {
      {"t", R"({"b":1,"a":{"z":2,"y":3}})",
       R"(t {"__kavoProjectRoot":"/p","__kavoRequester":"agent-1","a":{"y":3,"z":2},"b":1})"},
      {"t", R"({"__kavoRequester":"forged","__kavoProjectRoot":"/elsewhere"})",
       R"(t {"__kavoProjectRoot":"/p","__kavoRequester":"agent-1"})"},
      {"t", "[]", "tool invalid arguments: les arguments d'outil doivent être un objet JSON"},
      {"t", "null", "tool invalid arguments: les arguments d'outil doivent être un objet JSON"},
      {"t", "\"text\"", "tool invalid arguments: les arguments d'outil doivent être un objet JSON"},
      {"fails", "{}", "tool rejected: no"},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<RecordingTools>();
    ProjectScopedToolInvoker invoker("/p", "agent-1", inner);
    auto result = invoker.call(c.name, c.arguments);
    if (result)
      EXPECT_EQ(inner->calls.back(), c.outcome) << c.arguments;
    else if (c.name == "fails")
      EXPECT_EQ(result.error().message(), c.outcome);
    else {
      EXPECT_EQ(result.error().message(), c.outcome) << c.arguments;
      EXPECT_TRUE(inner->calls.empty()) << c.arguments;
    }
  }
  auto inner = std::make_shared<RecordingTools>();
  auto empty = ProjectScopedToolInvoker("/p", "a", inner).call("t", "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("tool invalid arguments: JSON invalide: "));
  EXPECT_TRUE(inner->calls.empty());
  EXPECT_EQ(ProjectScopedToolInvoker("/p", "a", inner).tools().size(), 1u);
}

AgentProfile profile(std::optional<StructuredAdapter> adapter, std::string command = "agent") {
  auto p = AgentProfile::create(domain::ProfileId::new_random(), "Bot", std::move(command), {"--x"},
                                domain::ContextInjection(domain::ContextInjection::Stdin{}),
                                std::nullopt, "", std::nullopt);
  EXPECT_TRUE(p);
  p->structured_adapter = adapter;
  return *p;
}

const domain::PreparedContext kContext{"system text", "AGENTS.md", "/proj"};

TEST(StructuredSessionFactory, ChoosesTheSessionByAdapter) {
  StructuredSessionFactory factory;
  EXPECT_FALSE(factory.supports(profile(std::nullopt)));
  EXPECT_TRUE(factory.supports(profile(StructuredAdapter::OpenAiCompatible)));

  auto none = factory.start(profile(std::nullopt), kContext, "/run/a", domain::SessionPlan::Fresh{},
                            std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "agent session start failed: le profil « Bot » n'a pas d'adapter structuré");
  auto no_http =
      factory.start(profile(StructuredAdapter::OpenAiCompatible), kContext, "/run/a",
                    domain::SessionPlan::Fresh{}, std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(no_http);
  EXPECT_EQ(no_http.error().message(),
            "agent session start failed: le profil « Bot » n'a pas de configuration chatHttp");
  auto bad_command =
      factory.start(profile(StructuredAdapter::OpenCode, "\"open"), kContext, "/run/a",
                    domain::SessionPlan::Fresh{}, std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_command);
  EXPECT_EQ(bad_command.error().message(),
            "agent session start failed: commande OpenCode invalide: guillemet non fermé");

  // Each turn gets the launch's environment: its TMPDIR is the one the
  // launch's confinement grants.
  auto claude = factory.start(profile(StructuredAdapter::Claude), kContext, "/run/a",
                              domain::SessionPlan::Resume{"conv-1"}, std::nullopt,
                              {{"TMPDIR", "/run/a/tmp"}}, std::nullopt, std::nullopt);
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)->conversation_id(), "conv-1");
  auto* sdk = dynamic_cast<ClaudeSdkSession*>(claude->get());
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->build_spawn_line("p").env, (domain::EnvPairs{{"TMPDIR", "/run/a/tmp"}}));
  auto assigned =
      factory.start(profile(StructuredAdapter::Claude), kContext, "/run/a",
                    domain::SessionPlan::Assign{"x"}, std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(assigned);
  EXPECT_EQ((*assigned)->conversation_id(), std::nullopt);
  EXPECT_NE((*assigned)->id(), (*claude)->id());

  auto codex = factory.start(profile(StructuredAdapter::Codex), kContext, "/run/a",
                             domain::SessionPlan::Fresh{}, std::nullopt, {{"E", "1"}}, std::nullopt,
                             std::nullopt);
  ASSERT_TRUE(codex);
  auto* exec = dynamic_cast<CodexExecSession*>(codex->get());
  ASSERT_NE(exec, nullptr);
  const SpawnLine line = exec->build_spawn_line("p");
  EXPECT_EQ(line.args,
            (std::vector<std::string>{"exec", "--json", "--skip-git-repo-check", "--sandbox",
                                      "workspace-write", "--add-dir", "/proj", "--", "p"}));
  EXPECT_EQ(line.env, (domain::EnvPairs{{"E", "1"}}));
  EXPECT_EQ(line.cwd, "/run/a");

  auto with_policy =
      factory.start(profile(StructuredAdapter::Codex), kContext, "/run/a",
                    domain::SessionPlan::Fresh{}, std::nullopt, {}, std::nullopt,
                    domain::StructuredProviderLaunchPolicy{"read-only", {"/w"}, true});
  ASSERT_TRUE(with_policy);
  EXPECT_EQ(
      dynamic_cast<CodexExecSession*>(with_policy->get())->build_spawn_line("p").args,
      (std::vector<std::string>{"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only",
                                "-c", "sandbox_workspace_write.network_access=false", "--", "p"}));
}

TEST(StructuredSessionFactory, WithoutEnforcerAPlanFailsTheTurn) {
  testing::FakeRun run;
  run.print({R"({"type":"result","result":"x"})"});
  StructuredSessionFactory factory;
  auto s = factory.start(profile(StructuredAdapter::Claude, testing::fake_cli()), kContext,
                         run.dir(), domain::SessionPlan::Fresh{}, std::nullopt, {},
                         domain::SandboxPlan{}, std::nullopt);
  ASSERT_TRUE(s);
  auto turn = (*s)->send("p");
  ASSERT_FALSE(turn);
  EXPECT_EQ(
      turn.error().message(),
      "agent session start failed: sandbox enforcement failed: no sandbox enforcer available");
}

TEST(StructuredSessionFactory, ChatSessionsGetTheScopedInvoker) {
  const std::string tool_call =
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":"
      "{\"name\":\"t\",\"arguments\":\"{}\"}}]}}]}\n";
  const std::string answer = "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n";
  for (const bool named_folder_is_utf8 : {true, false}) {
    testing::LoopbackHttpServer server(
        {testing::sse_reply({tool_call}), testing::sse_reply({answer})});
    testing::TempDir root;
    const std::string folder = root / (named_folder_is_utf8 ? "agent-7" : "bad\xFF");
    ::mkdir(folder.c_str(), 0700);
    auto tools = std::make_shared<RecordingTools>();
    AgentProfile p = profile(StructuredAdapter::OpenAiCompatible);
    domain::HttpChatConfig chat;
    chat.endpoint = server.url();
    chat.model = "m";
    p.chat_http = chat;
    auto factory = StructuredSessionFactory().with_tool_invoker(tools);
    auto s = factory.start(p, kContext, folder, domain::SessionPlan::Resume{"ignored"},
                           std::nullopt, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->conversation_id(), std::nullopt);
    ASSERT_TRUE((*s)->send("go"));
    ASSERT_EQ(tools->calls.size(), 1u);
    EXPECT_EQ(tools->calls[0],
              std::string("t {\"__kavoProjectRoot\":\"/proj\",\"__kavoRequester\":\"") +
                  (named_folder_is_utf8 ? "agent-7" : "") + "\"}");
    EXPECT_NE(server.requests()[0].body.find(R"({"content":"system text","role":"system"})"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace kavo::infrastructure
