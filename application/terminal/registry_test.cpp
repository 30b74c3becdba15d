#include "application/terminal/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "application/testing/fake_agent_session.hpp"
#include "domain/permission/tool_policy.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::NodeId;
using domain::ProjectId;
using domain::SessionId;
using testing::FakeAgentSession;

domain::TerminalSession term(SessionId id, NodeId node, std::optional<AgentId> agent = {}) {
  return domain::TerminalSession{id, "/", 24, 80, node, agent};
}

struct Registries : ::testing::Test {
  std::shared_ptr<TerminalSessions> terminal = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  LiveSessions live{terminal, structured};
  ProjectId project = ProjectId::new_random();
  AgentId agent = AgentId::new_random();
};

TEST_F(Registries, TerminalEntriesAndBindings) {
  const SessionId s = SessionId::new_random();
  const NodeId n1 = NodeId::new_random(), n2 = NodeId::new_random();
  terminal->insert(s, term(s, n1));
  terminal->insert(s, term(s, n2));
  EXPECT_EQ(terminal->handles().size(), 1u);
  EXPECT_EQ(terminal->session(s)->node_id, n2);

  // Unknown id: none, but its bindings still go.
  const domain::ConversationId c = domain::ConversationId::new_random();
  const SessionId gone = SessionId::new_random();
  terminal->bind_conversation(c, gone);
  EXPECT_EQ(terminal->remove(gone), std::nullopt);
  terminal->bind_conversation(c, s);
  EXPECT_EQ(terminal->remove(s), s);
  EXPECT_EQ(terminal->remove(s), std::nullopt);
}

TEST_F(Registries, ShellsNeverAnswerAgentLookups) {
  const SessionId shell = SessionId::new_random(), pty = SessionId::new_random();
  terminal->insert_in_project(project, shell, term(shell, NodeId::new_random()));
  const NodeId node = NodeId::new_random();
  terminal->insert(pty, term(pty, node, agent));  // no project
  EXPECT_FALSE(live.is_agent_live(project, agent));
  EXPECT_TRUE(live.is_node_live(node));
  EXPECT_EQ(live.live_agent_snapshots().size(), 1u);  // the agent under the nil project
  EXPECT_EQ(live.live_agent_snapshots()[0].project_id, ProjectId{});
}

TEST_F(Registries, RebindMovesTheNode) {
  const SessionId s = SessionId::new_random();
  const NodeId old_node = NodeId::new_random(), new_node = NodeId::new_random();
  EXPECT_EQ(terminal->rebind_agent_node_in_project(project, agent, new_node), std::nullopt);
  terminal->insert_in_project(project, s, term(s, old_node, agent));
  auto moved = terminal->rebind_agent_node_in_project(project, agent, new_node);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->node_id, new_node);
  EXPECT_FALSE(live.is_node_live(old_node));
  EXPECT_TRUE(live.is_node_live(new_node));
}

TEST_F(Registries, StructuredAgentsAndTicketAssistants) {
  auto a = std::make_shared<FakeAgentSession>(SessionId::new_random(), "conv-1");
  auto helper = std::make_shared<FakeAgentSession>(SessionId::new_random());
  const NodeId node = NodeId::new_random();
  structured->insert_in_project(project, a, agent, node);
  EXPECT_EQ(structured->insert_ticket_assistant(project, 7, "ticket-7", helper), nullptr);

  EXPECT_EQ(structured->session(helper->id()), helper);
  EXPECT_EQ(structured->meta_for_session(helper->id()), std::nullopt);
  auto meta = structured->meta_for_session(a->id());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->conversation_id, "conv-1");
  EXPECT_EQ(meta->node_id, node);
  EXPECT_TRUE(live.is_node_live(node));
  EXPECT_EQ(structured->ticket_assistant_requester(project, 7), "ticket-7");

  // A second assistant for the number hands back the first for shutdown.
  auto next = std::make_shared<FakeAgentSession>(SessionId::new_random());
  EXPECT_EQ(structured->insert_ticket_assistant(project, 7, "other", next), helper);
  EXPECT_EQ(structured->remove(next->id()), next);
  EXPECT_EQ(structured->ticket_assistant_requester(project, 7), std::nullopt);
  EXPECT_EQ(structured->remove(a->id()), a);
  EXPECT_FALSE(live.is_agent_live(project, agent));
}

TEST_F(Registries, TicketAssistantsOfTwoProjectsKeepTheirOwnNumbers) {
  const ProjectId other = ProjectId::new_random();
  auto mine = std::make_shared<FakeAgentSession>(SessionId::new_random());
  auto theirs = std::make_shared<FakeAgentSession>(SessionId::new_random());
  EXPECT_EQ(structured->insert_ticket_assistant(project, 3, "a", mine), nullptr);
  EXPECT_EQ(structured->insert_ticket_assistant(other, 3, "b", theirs), nullptr);
  EXPECT_EQ(structured->ticket_assistant_requester(project, 3), "a");
  auto removed = structured->remove_ticket_assistant(other, 3);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->session, theirs);
  EXPECT_EQ(structured->ticket_assistant_requester(project, 3), "a");
  EXPECT_EQ(structured->ticket_assistant_requester(other, 3), std::nullopt);
}

TEST_F(Registries, SnapshotsListTerminalRowsFirst) {
  const SessionId pty = SessionId::new_random(), shell = SessionId::new_random();
  terminal->insert_in_project(project, pty, term(pty, NodeId::new_random(), agent));
  terminal->insert_in_project(project, shell, term(shell, NodeId::new_random()));
  auto s = std::make_shared<FakeAgentSession>(SessionId::new_random());
  structured->insert_in_project(project, s, agent, NodeId::new_random());
  structured->insert_ticket_assistant(project, 1, "r",
                                      std::make_shared<FakeAgentSession>(SessionId::new_random()));

  auto rows = live.live_agent_snapshots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, LiveSessionKind::Pty);
  EXPECT_EQ(rows[0].session_id, pty);
  EXPECT_EQ(rows[1].kind, LiveSessionKind::Structured);
  EXPECT_EQ(rows[1].session_id, s->id());
  EXPECT_TRUE(live.is_agent_live(project, agent));
}

// Two launches of one agent: the second waits until the first has
// registered, then sees the session and does not register another.
TEST_F(Registries, LaunchGuardSerialisesLaunchesOfOneAgent) {
  std::atomic<int> registered = 0;
  auto launch = [&] {
    LaunchGuard guard = live.guard_launch(project, agent);
    if (live.is_agent_live(project, agent)) return;
    std::this_thread::yield();
    const SessionId s = SessionId::new_random();
    terminal->insert_in_project(project, s, term(s, NodeId::new_random(), agent));
    ++registered;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(launch);
  for (auto& t : threads) t.join();
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(terminal->handles().size(), 1u);
  // Another agent's launch is not held up by this one's guard.
  LaunchGuard held = live.guard_launch(project, agent);
  LaunchGuard other = live.guard_launch(project, AgentId::new_random());
}

}  // namespace
}  // namespace kavo::application
