#include "application/ticket_assistant.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "application/terminal/registry.hpp"
#include "application/testing/call_log.hpp"
#include "application/testing/fake_assistant_context.hpp"
#include "application/testing/fake_environment_preparer.hpp"
#include "application/testing/fake_issue_store.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/fake_session_factory.hpp"
#include "application/testing/fake_system_permission_store.hpp"
#include "application/testing/fake_tool_policy_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/agent_processes.hpp"

namespace kavo::application {
namespace {

using domain::DomainEvent;
using domain::IssueRef;
using domain::ProfileId;
using domain::SessionId;
using domain::testing::SequentialIdGenerator;

const ProfileId kClaude = ProfileId::from_uuid(SequentialIdGenerator::nth(301));
const ProfileId kCodex = ProfileId::from_uuid(SequentialIdGenerator::nth(302));

SessionId session(std::uint64_t n) { return SessionId::from_uuid(SequentialIdGenerator::nth(n)); }

domain::AgentProfile profile(ProfileId id, domain::StructuredAdapter adapter) {
  domain::AgentProfile p;
  p.id = id;
  p.name = "p";
  p.structured_adapter = adapter;
  return p;
}

struct World {
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  std::shared_ptr<testing::FakeIssueStore> issues = std::make_shared<testing::FakeIssueStore>(log);
  std::shared_ptr<testing::FakeProfileStore> profiles =
      std::make_shared<testing::FakeProfileStore>(log);
  std::shared_ptr<testing::FakeAssistantContext> context =
      std::make_shared<testing::FakeAssistantContext>(log);
  std::shared_ptr<testing::FakeEnvironmentPreparer> environment =
      std::make_shared<testing::FakeEnvironmentPreparer>(log);
  std::shared_ptr<testing::FakeSessionFactory> factory =
      std::make_shared<testing::FakeSessionFactory>(log);
  std::shared_ptr<StructuredSessions> registry = std::make_shared<StructuredSessions>();
  std::shared_ptr<testing::FakeToolPolicyStore> policies =
      std::make_shared<testing::FakeToolPolicyStore>(log);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  std::shared_ptr<testing::FakeSystemPermissionStore> permissions =
      std::make_shared<testing::FakeSystemPermissionStore>();
  OpenTicketAssistant open = OpenTicketAssistant({issues, profiles, context, environment, factory,
                                                  registry, policies, events, "/data"})
                                 .with_system_permission_store(permissions);
  CloseTicketAssistant close{{registry, policies, events}};
  domain::Project a = testing::project_at("/a");
  domain::Project b = testing::project_at("/b");

  World() {
    profiles->put({profile(kClaude, domain::StructuredAdapter::Claude),
                   profile(kCodex, domain::StructuredAdapter::Codex)});
    domain::Issue i;
    i.number = 3;
    i.title = "three";
    i.version = 1;
    issues->put(i);
  }
  std::string requester(const domain::Project& p) {
    return domain::ticket_assistant_requester(p.id, IssueRef(3));
  }
  std::string open_a(ProfileId profile = kClaude) {
    auto r = open.execute(a, IssueRef(3), profile);
    return r ? "" : r.error().message();
  }
};

TEST(TicketAssistant, OpenAnswersTheNewSessionUnderThePolicy) {
  World w;
  auto out = w.open.execute(w.a, IssueRef(3), kClaude);
  ASSERT_TRUE(out) << out.error().message();
  const std::string r = w.requester(w.a);
  EXPECT_EQ(out->requester, r);
  EXPECT_EQ(out->session_id, session(1));
  EXPECT_EQ(out->issue_ref, IssueRef(3));
  EXPECT_EQ(w.log->take(),
            (std::vector<std::string>{"issues.get #3", "profiles.list", "factory.supports",
                                      "context.prepare #3", "policy.set " + r,
                                      "environment.prepare " + r, "factory.start"}));
  EXPECT_EQ(w.events->take(),
            (std::vector<DomainEvent>{DomainEvent::TicketAssistantOpened{IssueRef(3), kClaude}}));
  EXPECT_EQ(w.policies->get_policy(r), domain::ticket_assistant_policy(IssueRef(3)));
  EXPECT_EQ(w.registry->ticket_assistant_requester(w.a.id, 3), r);
  const auto started = w.factory->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].agent_name, r);
  EXPECT_EQ(started[0].policy, std::nullopt);

  // Opened again: a new session, the same requester; the first shut down
  // after the second is registered; the policy stays.
  auto again = w.open.execute(w.a, IssueRef(3), kClaude);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->session_id, session(2));
  EXPECT_EQ(again->requester, r);
  auto calls = w.log->take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "session 1.shutdown");
  EXPECT_TRUE(w.policies->get_policy(r));
  EXPECT_EQ(w.registry->session(session(2))->id(), session(2));
}

TEST(TicketAssistant, EachFailingStepOfTheOpen) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::string error;
    std::vector<std::string> tail;  // the calls from the policy on
    ProfileId profile = kClaude;
  };
  const std::vector<Case> cases = {
      {"ticket missing",
       [](World& w) { w.issues->delete_(w.a.root, IssueRef(3)); },
       "not found: issue",
       {}},
      {"no such profile",
       [](World& w) { w.profiles->put({}); },
       fmt::format("not found: profile {}", kClaude),
       {}},
      {"profile store fails",
       [](World& w) { w.profiles->fail_list = domain::StoreError::Io{"gone"}; },
       "store error: store io failed: gone",
       {}},
      {"not supported",
       [](World& w) { w.factory->supported = false; },
       fmt::format("invalid input: profile {} cannot start a structured ticket assistant", kClaude),
       {}},
      {"context missing",
       [](World& w) { w.context->fail = domain::AssistantContextError::NotFound{}; },
       "store error: assistant context not found",
       {}},
      {"environment fails",
       [](World& w) { w.environment->fail = "agent runtime: no cli"; },
       "process error: agent runtime: no cli",
       {"environment.prepare", "policy.clear"}},
      {"permissions unreadable",
       [](World& w) { w.permissions->fail_load = domain::StoreError::Io{"perm"}; },
       "store error: store io failed: perm",
       {"environment.prepare", "policy.clear"},
       kCodex},
      {"start fails",
       [](World& w) { w.factory->fail = domain::AgentSessionError::Start{"exec"}; },
       "process error: agent session start failed: exec",
       {"environment.prepare", "factory.start", "policy.clear"}},
  };
  for (bool earlier : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} (earlier assistant: {})", c.name, earlier));
      World w;
      if (earlier) {
        ASSERT_EQ(w.open_a(), "");
      }
      w.log->take();
      w.events->take();
      c.arrange(w);
      const std::string r = w.requester(w.a);
      EXPECT_EQ(w.open_a(c.profile), c.error);
      EXPECT_TRUE(w.events->take().empty());
      // The calls from the policy on, without their requester.
      std::vector<std::string> tail;
      bool seen = false;
      for (auto call : w.log->take()) {
        if (call.starts_with("policy.set")) {
          seen = true;
          continue;
        }
        if (!seen) continue;
        if (auto at = call.find(" ticket-assistant:"); at != std::string::npos) call.resize(at);
        tail.push_back(call);
      }
      auto expected = c.tail;
      // An earlier assistant's requester keeps its policy.
      if (earlier) std::erase(expected, "policy.clear");
      EXPECT_EQ(tail, expected);
      EXPECT_EQ(w.policies->get_policy(r).has_value(), earlier);
      EXPECT_EQ(w.registry->ticket_assistant_requester(w.a.id, 3).has_value(), earlier);
      if (earlier) {
        EXPECT_TRUE(w.registry->session(session(1)));
      }
    }
  }
}

// The MCP server tells the assistant's calls from the turn's children only
// when they are registered under the project and the requester.
TEST(TicketAssistant, TheTurnsChildrenAreRegisteredBeforeTheSessionIsReachable) {
  World w;
  w.open = std::move(w.open).with_agent_processes(
      std::make_shared<infrastructure::ProcAgentProcessRegistry>());
  ASSERT_EQ(w.open_a(), "");
  const auto calls = w.log->take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "factory.start");
  EXPECT_EQ(calls.back(),
            fmt::format("session 1.register_children {} {}", w.a.id, w.requester(w.a)));

  // A failed start registers nothing.
  w.factory->fail = domain::AgentSessionError::Start{"no"};
  ASSERT_NE(w.open_a(), "");
  EXPECT_EQ(w.log->take().back(), "factory.start");
}

TEST(TicketAssistant, TicketsOfTheSameNumberInTwoProjectsStayApart) {
  World w;
  ASSERT_TRUE(w.open.execute(w.a, IssueRef(3), kClaude));
  ASSERT_TRUE(w.open.execute(w.b, IssueRef(3), kClaude));
  w.log->take();
  EXPECT_TRUE(w.registry->session(session(1)));
  EXPECT_TRUE(w.policies->get_policy(w.requester(w.a)));
  EXPECT_TRUE(w.policies->get_policy(w.requester(w.b)));

  ASSERT_TRUE(w.close.execute(w.b, IssueRef(3)));
  EXPECT_EQ(w.log->take(),
            (std::vector<std::string>{"policy.clear " + w.requester(w.b), "session 2.shutdown"}));
  EXPECT_TRUE(w.registry->session(session(1)));
  EXPECT_TRUE(w.policies->get_policy(w.requester(w.a)));
  EXPECT_FALSE(w.policies->get_policy(w.requester(w.b)));
}

TEST(TicketAssistant, Close) {
  World w;
  const std::string missing = "not found: ticket assistant #3";
  EXPECT_EQ(w.close.execute(w.a, IssueRef(3)).error().message(), missing);
  ASSERT_EQ(w.open_a(), "");
  w.events->take();
  w.log->take();
  ASSERT_TRUE(w.close.execute(w.a, IssueRef(3)));
  EXPECT_EQ(w.events->take(),
            (std::vector<DomainEvent>{DomainEvent::TicketAssistantClosed{IssueRef(3)}}));
  EXPECT_FALSE(w.policies->get_policy(w.requester(w.a)));
  EXPECT_EQ(w.close.execute(w.a, IssueRef(3)).error().message(), missing);

  w.factory->fail_shutdowns = domain::AgentSessionError::Io{"stuck"};
  ASSERT_EQ(w.open_a(), "");
  w.events->take();
  EXPECT_EQ(w.close.execute(w.a, IssueRef(3)).error().message(),
            "process error: agent session io failed: stuck");
  EXPECT_TRUE(w.events->take().empty());
  EXPECT_FALSE(w.policies->get_policy(w.requester(w.a)));
  EXPECT_FALSE(w.registry->ticket_assistant_requester(w.a.id, 3));
}

// Two views of one ticket: the second's open replaced the first's session,
// and the first view closing closes only its own, which is already gone.
TEST(TicketAssistant, ACloseBySessionLeavesALaterSessionOfTheTicketOpen) {
  World w;
  auto first = w.open.execute(w.a, IssueRef(3), kClaude);
  auto second = w.open.execute(w.a, IssueRef(3), kClaude);
  ASSERT_TRUE(first && second);
  w.events->take();
  EXPECT_EQ(w.close.execute(w.a, IssueRef(3), first->session_id).error().message(),
            "not found: ticket assistant #3");
  EXPECT_EQ(w.registry->session(second->session_id)->id(), second->session_id);
  EXPECT_TRUE(w.policies->get_policy(w.requester(w.a)));
  EXPECT_TRUE(w.events->take().empty());
  ASSERT_TRUE(w.close.execute(w.a, IssueRef(3), second->session_id));
  EXPECT_FALSE(w.registry->ticket_assistant_requester(w.a.id, 3));
  EXPECT_FALSE(w.policies->get_policy(w.requester(w.a)));
}

TEST(TicketAssistant, CodexLaunchPolicy) {
  using domain::NetworkPolicy;
  struct Case {
    std::optional<NetworkPolicy> network;
    bool attached;
    bool network_disabled;
  };
  const std::vector<Case> cases = {
      {NetworkPolicy::Ask, true, true},    {NetworkPolicy::Deny, true, true},
      {NetworkPolicy::Allow, true, false}, {std::nullopt, true, true},
      {NetworkPolicy::Allow, false, true},
  };
  for (const auto& c : cases) {
    World w;
    if (c.network) {
      domain::ProjectSystemPermissions granted;
      granted.project_default = {c.network};
      w.permissions->put(w.a, granted);
    }
    OpenTicketAssistant open({w.issues, w.profiles, w.context, w.environment, w.factory, w.registry,
                              w.policies, w.events, "/data"});
    if (c.attached) open = std::move(open).with_system_permission_store(w.permissions);
    ASSERT_TRUE(open.execute(w.a, IssueRef(3), kCodex));
    EXPECT_EQ(
        w.factory->started().back().policy,
        (domain::StructuredProviderLaunchPolicy{"workspace-write", {"/a"}, c.network_disabled}));
  }
}

}  // namespace
}  // namespace kavo::application
