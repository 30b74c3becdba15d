// The ticket assistant over the real ticket store, context store,
// environment preparer, session factory and registry, with a fake agent
// program in place of the real CLI.
#include <gtest/gtest.h>

#include "application/terminal/registry.hpp"
#include "application/testing/call_log.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/fake_tool_policy_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "application/ticket_assistant.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/stream.hpp"
#include "infrastructure/assistant/preparation.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/session/factory.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/store/system_permission.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::IssueRef;
using domain::StructuredAdapter;
using infrastructure::testing::slurp;

struct AssistantOnDisk : ::testing::Test {
  infrastructure::testing::TempDir data;
  infrastructure::testing::TempDir work;
  std::shared_ptr<infrastructure::LocalFileSystem> fs =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<infrastructure::issues::FsIssueStore> issues =
      std::make_shared<infrastructure::issues::FsIssueStore>();
  std::shared_ptr<testing::FakeProfileStore> profiles =
      std::make_shared<testing::FakeProfileStore>(log);
  std::shared_ptr<StructuredSessions> registry = std::make_shared<StructuredSessions>();
  std::shared_ptr<testing::FakeToolPolicyStore> policies =
      std::make_shared<testing::FakeToolPolicyStore>(log);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  std::shared_ptr<infrastructure::store::system_permission::FsSystemPermissionStore> permissions =
      std::make_shared<infrastructure::store::system_permission::FsSystemPermissionStore>(fs);
  domain::Project project = testing::project_at(work.path());

  OpenTicketAssistant open() {
    auto preparer = std::make_shared<infrastructure::TicketAssistantEnvironmentPreparer>(
        fs,
        std::make_shared<infrastructure::CliAgentRuntime>(
            std::make_shared<infrastructure::LocalProcessSpawner>()),
        [](const domain::Project&, std::string_view) {
          return std::optional<infrastructure::assistant::McpRuntime>();
        },
        std::make_shared<infrastructure::store::secrets::FsSecretStore>(data / "secrets", fs));
    return OpenTicketAssistant(
               {issues, profiles,
                std::make_shared<infrastructure::FsAssistantContextStore>(data.path(), fs),
                preparer, std::make_shared<infrastructure::StructuredSessionFactory>(), registry,
                policies, events, data.path()})
        .with_system_permission_store(permissions);
  }

  void SetUp() override {
    auto ticket = domain::Issue::create(domain::IssueId::new_random(), 3, "Three", "", {}, {}, "",
                                        {}, {}, domain::IssueActorUser{}, 1);
    ASSERT_TRUE(issues->create(project.root, *ticket));
    std::vector<domain::AgentProfile> stored;
    for (auto adapter : {StructuredAdapter::Claude, StructuredAdapter::Codex}) {
      domain::AgentProfile p;
      p.id = domain::ProfileId::new_random();
      p.name = "assistant";
      p.command = infrastructure::testing::testdata("fake_assistant_cli.sh");
      p.context_injection = domain::ContextInjection(domain::ContextInjection::Stdin{});
      p.structured_adapter = adapter;
      stored.push_back(p);
    }
    profiles->put(stored);
  }

  std::string folder() const {
    return data / fmt::format("assistant/tickets/{}/3",
                              domain::ticket_assistant_requester(project.id, IssueRef(3))
                                  .substr(std::string("ticket-assistant:").size(), 32));
  }

  // One turn; answers the final text.
  std::string turn(domain::SessionId id) {
    auto session = registry->session(id);
    if (!session) return "no session";
    auto stream = session->send("hello");
    if (!stream) return stream.error().message();
    std::string final;
    while (auto event = (*stream)->next())
      if (const auto* f = event->get_if<domain::ReplyEvent::Final>()) final = f->text;
    return final;
  }
};

TEST_F(AssistantOnDisk, ClaudeLikeTurnThenClose) {
  auto opener = open();
  auto opened = opener.execute(project, IssueRef(3), profiles->profiles()[0].id);
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string requester = domain::ticket_assistant_requester(project.id, IssueRef(3));
  EXPECT_EQ(opened->requester, requester);
  EXPECT_EQ(policies->get_policy(requester), domain::ticket_assistant_policy(IssueRef(3)));
  EXPECT_NE(slurp(folder() + "/ticket-assistant.md").find("Three"), std::string::npos);

  EXPECT_EQ(turn(opened->session_id), "done");
  EXPECT_EQ(slurp(folder() + "/cwd"), folder() + "\n");

  CloseTicketAssistant close{{registry, policies, events}};
  ASSERT_TRUE(close.execute(project, IssueRef(3)));
  EXPECT_FALSE(policies->get_policy(requester));
  EXPECT_FALSE(registry->session(opened->session_id));
  EXPECT_EQ(events->take(),
            (std::vector<domain::DomainEvent>{
                domain::DomainEvent::TicketAssistantOpened{IssueRef(3), profiles->profiles()[0].id},
                domain::DomainEvent::TicketAssistantClosed{IssueRef(3)}}));
}

TEST_F(AssistantOnDisk, CodexLikeProfileGetsTheLaunchPolicy) {
  struct Case {
    domain::NetworkPolicy network;
    const char* flag;
  };
  for (const auto& c :
       {Case{domain::NetworkPolicy::Ask, "sandbox_workspace_write.network_access=false"},
        Case{domain::NetworkPolicy::Allow, "sandbox_workspace_write.network_access=true"}}) {
    domain::ProjectSystemPermissions p;
    p.project_default = domain::SystemPermissionSet{c.network};
    ASSERT_TRUE(permissions->save_system_permissions(project, p));
    auto opener = open();
    auto opened = opener.execute(project, IssueRef(3), profiles->profiles()[1].id);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(turn(opened->session_id), "done");
    const std::string argv = slurp(folder() + "/argv");
    EXPECT_NE(argv.find("--sandbox\nworkspace-write\n--add-dir\n" + work.path() + "\n-c\n" +
                        c.flag + "\n"),
              std::string::npos)
        << argv;
    ASSERT_TRUE(CloseTicketAssistant({registry, policies, events}).execute(project, IssueRef(3)));
  }
}

}  // namespace
}  // namespace kavo::application
