#include "application/workstate/actions.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_agent_session.hpp"
#include "application/testing/fake_input_mediator.hpp"
#include "application/testing/fake_orchestrator.hpp"
#include "application/testing/fake_pty.hpp"
#include "application/testing/project_at.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::NodeId;
using domain::SessionId;

struct LiveAgents : ::testing::Test {
  std::shared_ptr<testing::FakePty> pty = std::make_shared<testing::FakePty>();
  std::shared_ptr<TerminalSessions> terminal = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<testing::FakeInputMediator> mediator =
      std::make_shared<testing::FakeInputMediator>();
  std::shared_ptr<testing::FakeOrchestrator> orchestrator =
      std::make_shared<testing::FakeOrchestrator>();
  domain::Project project = testing::project_at("/p");
  StopLiveAgent stop =
      StopLiveAgent({LiveSessions(terminal, structured),
                     std::make_shared<CloseTerminal>(CloseTerminalPorts{pty, terminal})})
          .with_cascade(mediator, orchestrator);
  AttachLiveAgent attach{LiveSessions(terminal, structured)};

  SessionId run_in_pty(AgentId agent) {
    const SessionId id = *pty->spawn({}, 24, 80);
    terminal->insert_in_project(
        project.id, id, domain::TerminalSession{id, "/p", 24, 80, NodeId::new_random(), agent});
    return id;
  }
  std::shared_ptr<testing::FakeAgentSession> run_structured(AgentId agent) {
    auto s = std::make_shared<testing::FakeAgentSession>(SessionId::new_random());
    structured->insert_in_project(project.id, s, agent, NodeId::new_random());
    return s;
  }
  domain::RuntimeAgentKey key(AgentId a) { return {project.id, a}; }
};

// A waits on B and C (edges in that order), B waits on D: the last stacked
// agent goes first, a missing session is skipped, and the agent itself is
// stopped last.
TEST_F(LiveAgents, StopCascadesThroughAwaitedAgents) {
  const AgentId a = AgentId::new_random(), b = AgentId::new_random(), c = AgentId::new_random(),
                d = AgentId::new_random();
  orchestrator->dependencies[a] = {c, b, d};  // as active_wait_dependencies orders them
  const SessionId sa = run_in_pty(a), sc = run_in_pty(c);
  auto sd = run_structured(d);

  auto out = stop.execute(project, a);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (StopLiveAgentOutput{LiveSessionKind::Pty, a, sa}));
  EXPECT_EQ(mediator->preempted(),
            (std::vector<domain::RuntimeAgentKey>{key(c), key(b), key(d), key(a)}));
  EXPECT_EQ(pty->kills(), (std::vector<SessionId>{sc, sa}));
  EXPECT_EQ(sd->shutdowns(), 1);
  EXPECT_TRUE(terminal->handles().empty());
  EXPECT_EQ(structured->session(sd->id()), nullptr);
}

TEST_F(LiveAgents, StopWithoutSessionStillStopsAwaitedAgents) {
  const AgentId a = AgentId::new_random(), b = AgentId::new_random();
  orchestrator->dependencies[a] = {b};
  run_in_pty(b);
  auto out = stop.execute(project, a);
  EXPECT_EQ(out.error().message(), "not found: running session for agent " + a.to_string());
  EXPECT_TRUE(terminal->handles().empty());
}

// An agent with a terminal and a structured session beside it: attach
// moves the terminal, a stop ends both and answers the terminal.
TEST_F(LiveAgents, StopEndsTheTerminalAndTheStructuredSession) {
  const AgentId a = AgentId::new_random();
  const SessionId pty_id = run_in_pty(a);
  auto s = run_structured(a);
  const NodeId cell = NodeId::new_random();
  auto attached = attach.execute(project.id, a, cell);
  ASSERT_TRUE(attached);
  EXPECT_EQ(*attached, (AttachLiveAgentOutput{LiveSessionKind::Pty, a, cell, pty_id}));
  auto out = stop.execute(project, a);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (StopLiveAgentOutput{LiveSessionKind::Pty, a, pty_id}));
  EXPECT_EQ(pty->kills(), std::vector<SessionId>{pty_id});
  EXPECT_EQ(s->shutdowns(), 1);
  EXPECT_TRUE(terminal->handles().empty());
  EXPECT_EQ(structured->session(s->id()), nullptr);
  EXPECT_EQ(stop.execute(project, a).error().code(), "NOT_FOUND") << "nothing of it is live";
  EXPECT_EQ(attach.execute(project.id, a, cell).error().code(), "NOT_FOUND");
}

// The terminal ended but the structured session would not: the stop fails
// with why, and the session stays reachable for the next stop.
TEST_F(LiveAgents, AFailedShutdownBesideATerminalIsTheAnswer) {
  const AgentId a = AgentId::new_random();
  const SessionId pty_id = run_in_pty(a);
  auto s = run_structured(a);
  s->fail_shutdown = domain::AgentSessionError::Io{"pipe"};
  EXPECT_EQ(stop.execute(project, a).error().message(),
            "process error: agent session io failed: pipe");
  EXPECT_EQ(pty->kills(), std::vector<SessionId>{pty_id});
  EXPECT_EQ(structured->session(s->id()), s);
  auto again = stop.execute(project, a);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (StopLiveAgentOutput{LiveSessionKind::Structured, a, s->id()}));
}

// A failed shutdown leaves the session registered, so a later stop reaches
// it; the error carries the session's text.
TEST_F(LiveAgents, FailedShutdownKeepsTheSessionReachable) {
  const AgentId a = AgentId::new_random();
  auto s = run_structured(a);
  s->fail_shutdown = domain::AgentSessionError::Io{"pipe"};
  EXPECT_EQ(stop.execute(project, a).error().message(),
            "process error: agent session io failed: pipe");
  EXPECT_EQ(structured->session(s->id()), s);
  auto again = stop.execute(project, a);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (StopLiveAgentOutput{LiveSessionKind::Structured, a, s->id()}));
}

TEST_F(LiveAgents, AttachRebindsOrRefuses) {
  const AgentId a = AgentId::new_random();
  auto s = run_structured(a);
  const NodeId cell = NodeId::new_random();
  auto out = attach.execute(project.id, a, cell);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (AttachLiveAgentOutput{LiveSessionKind::Structured, a, cell, s->id()}));
  EXPECT_EQ(structured->node_for_agent_in_project(project.id, a), cell);
  ASSERT_TRUE(attach.execute(project.id, a, cell));
  EXPECT_EQ(attach.execute(domain::ProjectId::new_random(), a, cell).error().code(), "NOT_FOUND");
}

TEST_F(LiveAgents, WithoutCascadeOnlyTheAgentStops) {
  const AgentId a = AgentId::new_random(), b = AgentId::new_random();
  orchestrator->dependencies[a] = {b};
  run_in_pty(a);
  run_in_pty(b);
  StopLiveAgent plain({LiveSessions(terminal, structured),
                       std::make_shared<CloseTerminal>(CloseTerminalPorts{pty, terminal})});
  ASSERT_TRUE(plain.execute(project, a));
  EXPECT_EQ(terminal->handles().size(), 1u);
  EXPECT_TRUE(mediator->preempted().empty());
}

}  // namespace
}  // namespace kavo::application
