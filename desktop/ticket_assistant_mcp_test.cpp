// A ticket assistant's turn reaching the project's MCP server: the real
// session factory runs a Claude-like program that starts the real
// `kavo mcp-server` its MCP configuration names; the server tells the
// assistant from the turn's registered child and applies its tool policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/ticket_assistant.hpp"
#include "desktop/testing/test_core.hpp"
#include "desktop/tickets.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/testing/event_bus.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/assistant/preparation.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/issues/counter.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/server_handle.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/session/factory.hpp"
#include "infrastructure/sprints/store.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/store/system_permission.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace app = application;
namespace infra = infrastructure;
using domain::IssueRef;

std::string call(int id, std::string_view tool, std::string_view arguments) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
      id, tool, arguments);
}

struct AssistantOverMcp : ::testing::Test {
  infra::testing::TempDir dir;
  domain::Project project = infra::testing::project_in(dir / "project");
  testing::TestCore core{dir / "core"};
  std::shared_ptr<infra::LocalFileSystem> fs = std::make_shared<infra::LocalFileSystem>();
  std::shared_ptr<infra::issues::FsIssueStore> issues =
      std::make_shared<infra::issues::FsIssueStore>();
  std::shared_ptr<infra::ProcAgentProcessRegistry> processes =
      std::make_shared<infra::ProcAgentProcessRegistry>();
  std::shared_ptr<infra::ToolPolicyRegistry> policies =
      std::make_shared<infra::ToolPolicyRegistry>();
  std::shared_ptr<app::StructuredSessions> registry = std::make_shared<app::StructuredSessions>();
  std::shared_ptr<app::testing::FakeProfileStore> profiles =
      std::make_shared<app::testing::FakeProfileStore>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  std::optional<std::string> endpoint;
  std::optional<infra::McpServerHandle> server;

  void SetUp() override {
    std::filesystem::create_directories(dir / "project");
    for (const auto& [number, title] : {std::pair{3, "Three"}, std::pair{4, "Four"}}) {
      auto ticket = domain::Issue::create(domain::IssueId::new_random(), number, title, "", {}, {},
                                          "", {}, {}, domain::IssueActorUser{}, 1);
      ASSERT_TRUE(ticket && issues->create(project.root, *ticket));
    }

    auto tickets = ticket_tool_provider(*core.core);
    orchestrator.emplace(project);
    endpoint = infra::mcp_endpoint_in(project.id, {dir / "run"});
    ASSERT_TRUE(endpoint);
    server.emplace(infra::McpServerHandle::start(*endpoint,
                                                 infra::McpServer(project, orchestrator->service)
                                                     .with_ticket_tools(tickets)
                                                     .with_tool_policies(policies),
                                                 project.id, processes));
    ASSERT_TRUE(server->listening());

    domain::AgentProfile p;
    p.id = domain::ProfileId::new_random();
    p.name = "assistant";
    // The core's fake assistant CLI serves both tests.
    p.command = std::string(KAVO_TESTDATA_DIR) + "/../../backend/testdata/assistant_cli.js";
    p.context_injection = domain::ContextInjection(domain::ContextInjection::Stdin{});
    p.structured_adapter = domain::StructuredAdapter::Claude;
    p.mcp = domain::McpCapability{*domain::McpConfigStrategy::config_file(".mcp.json"),
                                  domain::McpTransport::Stdio};
    profiles->put({p});
  }

  app::OpenTicketAssistant opener() {
    auto preparer = std::make_shared<infra::TicketAssistantEnvironmentPreparer>(
        fs,
        std::make_shared<infra::CliAgentRuntime>(std::make_shared<infra::LocalProcessSpawner>()),
        [this](const domain::Project& p, std::string_view requester) {
          return std::optional<domain::McpRuntime>(domain::McpRuntime{
              KAVO_EXE, *endpoint, infra::project_hex(p.id), std::string(requester)});
        },
        std::make_shared<infra::store::secrets::FsSecretStore>(dir / "secrets", fs));
    return app::OpenTicketAssistant(
               {issues, profiles,
                std::make_shared<infra::FsAssistantContextStore>(dir / "data", fs), preparer,
                std::make_shared<infra::StructuredSessionFactory>(), registry, policies, events,
                dir / "data"})
        .with_system_permission_store(
            std::make_shared<infra::store::system_permission::FsSystemPermissionStore>(fs))
        .with_agent_processes(processes);
  }

  // The answers of one turn, by request id.
  std::map<std::uint64_t, json::Value> turn(domain::SessionId id, const std::string& prompt) {
    std::map<std::uint64_t, json::Value> out;
    auto session = registry->session(id);
    EXPECT_TRUE(session);
    if (!session) return out;
    auto stream = session->send(prompt);
    EXPECT_TRUE(stream) << stream.error().message();
    if (!stream) return out;
    std::string final;
    while (auto event = (*stream)->next())
      if (const auto* f = event->get_if<domain::ReplyEvent::Final>()) final = f->text;
    std::size_t start = 0;
    for (std::size_t nl; start < final.size(); start = nl + 1) {
      nl = final.find('\n', start);
      if (nl == std::string::npos) nl = final.size();
      auto answer = json::parse(std::string_view(final).substr(start, nl - start));
      EXPECT_TRUE(answer && answer->find("id")) << final;
      if (answer && answer->find("id")) out.emplace(answer->find("id")->as_unsigned(), *answer);
    }
    return out;
  }

  std::optional<infra::testing::Orchestrator> orchestrator;
};

TEST_F(AssistantOverMcp, TheAssistantMayReadAnyTicketAndChangeOnlyItsOwn) {
  auto opener_ = opener();
  auto opened = opener_.execute(project, IssueRef(3), profiles->profiles()[0].id);
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string requester = domain::ticket_assistant_requester(project.id, IssueRef(3));
  ASSERT_EQ(opened->requester, requester);

  const std::string prompt =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n" +
      call(2, "kavo_ticket_read", R"({"ref":"#4"})") + "\n" +
      call(3, "kavo_ticket_update",
           R"({"ref":"#3","title":"Three, sharper","expectedVersion":1})") +
      "\n" + call(4, "kavo_ticket_create", R"({"title":"Five"})") + "\n" +
      call(5, "kavo_sprint_list", "{}") + "\n" +
      call(6, "kavo_ticket_update", R"({"ref":"#4","title":"Taken","expectedVersion":1})") + "\n";
  auto answers = turn(opened->session_id, prompt);
  ASSERT_EQ(answers.size(), 6u);

  // Answered: the read of another ticket and the change of its own.
  for (const std::uint64_t id : {2, 3}) {
    const json::Value* result = answers[id].find("result");
    ASSERT_TRUE(result) << json::write_compact(answers[id]);
    const json::Value* is_error = result->find("isError");
    EXPECT_TRUE(!is_error || !is_error->as_bool()) << json::write_compact(answers[id]);
  }
  const json::Value* content = answers[2].find("result")->find("content");
  ASSERT_TRUE(content && !content->as_array().empty());
  const auto read = json::parse(content->as_array().front().find("text")->as_string());
  ASSERT_TRUE(read && read->find("title")) << json::write_compact(answers[2]);
  EXPECT_EQ(read->find("title")->as_string(), "Four");

  // Refused by the assistant's policy.
  const std::map<std::uint64_t, std::string> refusals = {
      {4, "tool `kavo_ticket_create` is not permitted for requester " + requester},
      {5, "tool `kavo_sprint_list` is not permitted for requester " + requester},
      {6, "tool `kavo_ticket_update` is not permitted for ticket #4"},
  };
  for (const auto& [id, message] : refusals) {
    const json::Value* error = answers[id].find("error");
    ASSERT_TRUE(error) << json::write_compact(answers[id]);
    EXPECT_EQ(json::write_compact(*error),
              R"({"code":-32602,"message":)" + json::write_compact(json::Value(message)) + "}");
  }

  // The stores saw exactly the change allowed.
  EXPECT_EQ(issues->get_by_ref(project.root, IssueRef(3))->title, "Three, sharper");
  EXPECT_EQ(issues->get_by_ref(project.root, IssueRef(4))->title, "Four");
  EXPECT_FALSE(issues->get_by_ref(project.root, IssueRef(5)));

  ASSERT_TRUE(
      app::CloseTicketAssistant({registry, policies, events}).execute(project, IssueRef(3)));
  EXPECT_FALSE(policies->get_policy(requester));
}

}  // namespace
}  // namespace kavo::desktop
