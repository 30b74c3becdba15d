#include <gtest/gtest.h>

#include "application/agent/session_limit.hpp"
#include "application/layout/store.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_agent_session.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/shared.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/layout/tree.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/profile/agent_profile.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::resume_test {
namespace {

using domain::layout::LeafCell;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kQ = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view kC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
constexpr std::string_view kD = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
constexpr std::string_view kStructured = "51515151-5151-4151-8151-515151515151";
constexpr std::string_view kPlain = "52525252-5252-4252-8252-525252525252";
constexpr std::string_view kMissing = "53535353-5353-4353-8353-535353535353";
constexpr std::int64_t k2100 = 4102444800000;

domain::NodeId node(int n) {
  return id_of<domain::NodeId>(fmt::format("00000000-0000-4000-8000-{:012}", n));
}

LeafCell leaf(int n, std::optional<std::string_view> agent, bool running,
              std::optional<std::string> conversation) {
  LeafCell l;
  l.id = node(n);
  if (agent) l.agent = id_of<domain::AgentId>(*agent);
  l.agent_was_running = running;
  l.conversation_id = std::move(conversation);
  return l;
}

domain::layout::LayoutTree row_of(std::vector<LeafCell> leaves) {
  domain::layout::LayoutTree t{leaves[0]};
  for (std::size_t i = 1; i < leaves.size(); ++i)
    t = *t.split(leaves[i - 1].id, domain::layout::Direction::Row, leaves[i], node(100 + i));
  return t;
}

struct ResumeCommands : CommandTest {
  ResumeCommands() {
    p = add_project("p", std::string(kP));
    q = add_project("q", std::string(kQ));
  }

  void save_profile(std::string_view id, bool structured) {
    auto profile =
        domain::AgentProfile::create(id_of<domain::ProfileId>(id), "p", "cmd", {},
                                     *domain::ContextInjection::convention_file("CLAUDE.md"),
                                     std::nullopt, "{agentRunDir}", std::nullopt);
    ASSERT_TRUE(profile);
    if (structured) profile->structured_adapter = domain::StructuredAdapter::Claude;
    ASSERT_TRUE(core->ports->profile_store->save(*profile));
  }

  // A terminal session of the agent in the project, shown in cell `n`.
  void live_terminal(const domain::Project& project, std::string_view agent, int n) {
    const auto handle = domain::SessionId::new_random();
    state->core->ports->terminal_sessions->insert_in_project(
        project.id, handle,
        domain::TerminalSession{handle, project.root.text(), 24, 80, node(n),
                                id_of<domain::AgentId>(agent)});
  }

  void live_structured(const domain::Project& project, std::string_view agent, int n) {
    state->core->ports->structured_sessions->insert_in_project(
        project.id,
        std::make_shared<application::testing::FakeAgentSession>(domain::SessionId::new_random(),
                                                                 "conv-9"),
        id_of<domain::AgentId>(agent), node(n));
  }

  domain::Project p, q;
};

TEST_F(ResumeCommands, ListsMarkedCellsInLayoutOrder) {
  save_profile(kStructured, true);
  save_profile(kPlain, false);
  domain::AgentManifest m;
  m.agents = {manifest_entry(kA, "alpha", kStructured), manifest_entry(kB, "beta", kPlain),
              manifest_entry(kC, "gamma", kMissing)};
  ASSERT_TRUE(core->ports->agent_contexts->save_manifest(p, m));
  auto doc =
      application::doc_with(id_of<domain::LayoutId>("0000000a-0000-4000-8000-000000000001"), "one",
                            row_of({leaf(1, kA, true, std::nullopt), leaf(2, kB, false, "c-2"),
                                    leaf(3, kD, true, "c-3"),  // not in the manifest
                                    leaf(4, kC, true, "c-4"), leaf(5, kA, false, std::nullopt),
                                    leaf(6, std::nullopt, true, "c-6")}));
  doc.layouts.push_back({id_of<domain::LayoutId>("0000000a-0000-4000-8000-000000000002"), "two",
                         application::LayoutKind::Terminal,
                         domain::layout::LayoutTree{leaf(7, kA, true, "c-7")}});
  ASSERT_TRUE(application::persist_doc(*core->ports->fs, p, doc));

  EXPECT_EQ(
      call("list_resumable_agents", fmt::format(R"({{"projectId":"{}"}})", kP)),
      fmt::format(
          R"(ok {{"resumable":[)"
          R"({{"agentId":"{A}","name":"alpha","nodeId":"{n1}","wasRunning":true,"resumeSupported":true}},)"
          R"({{"agentId":"{B}","name":"beta","nodeId":"{n2}","conversationId":"c-2","wasRunning":false,"resumeSupported":false}},)"
          R"({{"agentId":"{C}","name":"gamma","nodeId":"{n4}","conversationId":"c-4","wasRunning":true,"resumeSupported":false}},)"
          R"({{"agentId":"{A}","name":"alpha","nodeId":"{n7}","conversationId":"c-7","wasRunning":true,"resumeSupported":true}}]}})",
          fmt::arg("A", kA), fmt::arg("B", kB), fmt::arg("C", kC), fmt::arg("n1", node(1)),
          fmt::arg("n2", node(2)), fmt::arg("n4", node(4)), fmt::arg("n7", node(7))));

  EXPECT_EQ(call("list_resumable_agents", fmt::format(R"({{"projectId":"{}"}})", kQ)),
            R"(ok {"resumable":[]})");
  EXPECT_EQ(call("list_resumable_agents", R"({"projectId":"p"})"),
            err("INVALID", "invalid project id: p"));
}

TEST_F(ResumeCommands, ResumeArmedByHandAndCancelled) {
  live_terminal(p, kA, 1);
  const std::string a = fmt::format(R"("agentId":"{}")", kA);
  EXPECT_EQ(call("set_resume_at", fmt::format(R"({{{},"resetsAtMs":{}}})", a, k2100)), "ok null");
  EXPECT_EQ(call("set_resume_at", fmt::format(R"({{{},"resetsAtMs":{}}})", a, k2100 + 1)),
            "ok null");
  // The second replaces the first without a cancellation.
  const auto limited = [&](std::int64_t at) {
    return std::vector<std::string>{
        fmt::format(R"({{"type":"agentRateLimited","agentId":"{}","resetsAtMs":{}}})", kA, at),
        fmt::format(R"({{"type":"agentResumeScheduled","agentId":"{}","fireAtMs":{}}})", kA, at)};
  };
  auto both = limited(k2100);
  for (auto& e : limited(k2100 + 1)) both.push_back(e);
  EXPECT_EQ(take_events(), both);
  EXPECT_EQ(core->orchestrator->session_limits->armed(), 1u);

  // Armed in two projects: one cancel, one event.
  core->orchestrator->session_limits->confirm_human_resume(q.id, id_of<domain::AgentId>(kA),
                                                           node(9), std::nullopt, k2100);
  (void)take_events();
  EXPECT_EQ(call("cancel_resume", "{" + a + "}"), "ok true");
  EXPECT_EQ(take_events(), std::vector<std::string>{fmt::format(
                               R"({{"type":"agentResumeCancelled","agentId":"{}"}})", kA)});
  EXPECT_EQ(core->orchestrator->session_limits->armed(), 0u);
  EXPECT_EQ(call("cancel_resume", "{" + a + "}"), "ok false");
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

TEST_F(ResumeCommands, ResumeNeedsExactlyOneLiveSession) {
  live_terminal(p, kA, 1);
  live_structured(q, kA, 2);
  live_structured(q, kB, 3);
  struct Case {
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases{
      {fmt::format(R"({{"agentId":"{}","resetsAtMs":{}}})", kA, k2100),
       err("INVALID",
           fmt::format("invalid input: plusieurs projets vivants portent l'agent {}", kA))},
      {fmt::format(R"({{"agentId":"{}","resetsAtMs":{}}})", kC, k2100),
       err("NOT_FOUND", fmt::format("not found: aucune cellule vivante pour l'agent {}", kC))},
      {R"({"agentId":"AAAA","resetsAtMs":1})", err("INVALID", "invalid agent id: AAAA")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("set_resume_at", c.args), c.answer) << c.args;
  EXPECT_EQ(call("cancel_resume", R"({"agentId":"x"})"), err("INVALID", "invalid agent id: x"));
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_EQ(core->orchestrator->session_limits->armed(), 0u);

  // A structured session alone; a time already past fires at once.
  const std::int64_t before = core->ports->clock->now_millis();
  EXPECT_EQ(call("set_resume_at", fmt::format(R"({{"agentId":"{}","resetsAtMs":-5}})", kB)),
            "ok null");
  std::vector<std::string> seen;
  for (const auto& e : take_events())
    if (e.find("agentRateLimited") != std::string::npos ||
        e.find("agentResumeScheduled") != std::string::npos)
      seen.push_back(e);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0],
            fmt::format(R"({{"type":"agentRateLimited","agentId":"{}","resetsAtMs":-5}})", kB));
  auto scheduled = json::parse(seen[1]);
  ASSERT_TRUE(scheduled);
  const auto fire = json::read_tree<std::int64_t>(*scheduled->find("fireAtMs"));
  ASSERT_TRUE(fire);
  EXPECT_GE(*fire, before);
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::resume_test
