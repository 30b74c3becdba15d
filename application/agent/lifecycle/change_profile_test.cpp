// ChangeAgentProfile over port fakes, the real layouts document in a file
// system held in memory, and the launch pipeline without structured
// sessions.
#include "application/agent/lifecycle/change_profile.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/layout/store.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_agent_runtime.hpp"
#include "application/testing/fake_agent_session.hpp"
#include "application/testing/fake_memory_recall.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/fake_project_store.hpp"
#include "application/testing/fake_pty.hpp"
#include "application/testing/fake_skill_store.hpp"
#include "application/testing/project_at.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using namespace testing;
using domain::layout::LayoutTree;
using domain::layout::LeafCell;

std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

domain::AgentProfile profile_named(std::string name) {
  domain::AgentProfile p;
  p.id = domain::ProfileId::new_random();
  p.name = std::move(name);
  p.command = "cli";
  p.context_injection.value = domain::ContextInjection::Env{"CTX"};
  p.session = domain::SessionStrategy{std::nullopt, "--resume"};
  return p;
}

LeafCell leaf_of(domain::AgentId agent, std::optional<std::string> conversation) {
  LeafCell leaf;
  leaf.id = domain::NodeId::new_random();
  leaf.agent = agent;
  leaf.conversation_id = std::move(conversation);
  leaf.engine_session_id = "engine";
  leaf.agent_was_running = true;
  return leaf;
}

// Two leaves side by side.
LayoutTree pair_of(LeafCell first, LeafCell second) {
  LayoutTree tree{first};
  return *tree.split(first.id, domain::layout::Direction::Row, second,
                     domain::NodeId::new_random());
}

struct Change {
  std::shared_ptr<FakeAgentContextStore> contexts = std::make_shared<FakeAgentContextStore>();
  std::shared_ptr<FakeProfileStore> profiles = std::make_shared<FakeProfileStore>();
  std::shared_ptr<FakeProjectStore> projects = std::make_shared<FakeProjectStore>();
  std::shared_ptr<domain::testing::MemoryFileSystem> fs =
      std::make_shared<domain::testing::MemoryFileSystem>();
  std::shared_ptr<TerminalSessions> terminals = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<FakePty> pty = std::make_shared<FakePty>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  std::unique_ptr<domain::EventStream> stream = events->subscribe();
  std::shared_ptr<LaunchAgent> launch = std::make_shared<LaunchAgent>(
      LaunchAgentPorts{contexts, profiles, std::make_shared<FakeAgentRuntime>(), fs, pty,
                       std::make_shared<FakeSkillStore>(), terminals, events,
                       std::make_shared<domain::testing::SequentialIdGenerator>(),
                       std::make_shared<FakeMemoryRecall>(), nullptr, nullptr},
      false);
  ChangeAgentProfile change =
      ChangeAgentProfile({contexts, profiles, projects, fs, terminals, pty, launch, events})
          .with_structured(structured);

  domain::Project project = project_at("/w/p");
  domain::AgentId agent = domain::AgentId::new_random();
  domain::AgentId other = domain::AgentId::new_random();
  domain::AgentProfile old_profile = profile_named("old");
  domain::AgentProfile new_profile = profile_named("new");

  Change() {
    projects->add(project);
    domain::ManifestEntry a = agent_entry(agent, "dev");
    a.profile_id = old_profile.id;
    domain::ManifestEntry b = agent_entry(other, "qa");
    b.profile_id = old_profile.id;
    domain::AgentManifest m;
    m.agents = {b, a};
    m.orchestrator = other;
    contexts->put(project, m);
    contexts->put_file(project, a.md_path, "ctx");
    profiles->put({old_profile, new_profile});
  }

  ChangeAgentProfileInput input(domain::ProfileId to, std::uint16_t rows = 24) {
    return ChangeAgentProfileInput{project, agent, to, rows, 80};
  }

  void save_layouts(const LayoutsDoc& doc) { ASSERT_TRUE(persist_doc(*fs, project, doc)); }
  std::string layouts_text() { return fs->read(layouts_path(project)).value_or(""); }

  domain::SessionId run_terminal(domain::NodeId cell) {
    const domain::SessionId id = *pty->spawn(domain::SpawnSpec{}, 24, 80);
    terminals->insert_in_project(project.id, id,
                                 domain::TerminalSession{id, "/w", 24, 80, cell, agent});
    return id;
  }

  std::vector<domain::DomainEvent> drain() {
    events->close();
    std::vector<domain::DomainEvent> out;
    while (auto e = stream->next()) out.push_back(std::move(*e));
    return out;
  }
};

// Asking for the profile the agent has, an unknown agent, an unknown
// profile or a zero size: nothing is written, stopped or published.
TEST(ChangeAgentProfile, RefusalsAndNoOpTouchNothing) {
  struct Case {
    const char* name;
    std::function<ChangeAgentProfileInput(Change&)> input;
    std::string result;
  };
  const domain::ProfileId missing = domain::ProfileId::new_random();
  const domain::AgentId stranger = domain::AgentId::new_random();
  const Case cases[] = {
      {"same profile, even deleted",
       [](Change& c) {
         c.profiles->put({});
         return c.input(c.old_profile.id);
       },
       "ok"},
      {"unknown agent",
       [&](Change& c) {
         auto in = c.input(c.new_profile.id);
         in.agent_id = stranger;
         return in;
       },
       fmt::format("not found: agent {}", stranger)},
      {"unknown profile", [&](Change& c) { return c.input(missing); },
       fmt::format("not found: profile {}", missing)},
      {"zero rows", [](Change& c) { return c.input(c.new_profile.id, 0); },
       "invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=80"},
  };
  for (const Case& c : cases) {
    Change ch;
    const domain::SessionId running = ch.run_terminal(domain::NodeId::new_random());
    const domain::AgentManifest before = ch.contexts->manifest(ch.project);
    const auto r = ch.change.execute(c.input(ch));
    EXPECT_EQ(message(r), c.result) << c.name;
    if (r) {
      EXPECT_EQ(r->agent.profile_id, ch.old_profile.id);
      EXPECT_FALSE(r->relaunched_session);
    }
    EXPECT_EQ(ch.contexts->manifest(ch.project), before) << c.name;
    EXPECT_FALSE(*ch.fs->exists(layouts_path(ch.project))) << c.name;
    EXPECT_TRUE(ch.pty->alive(running)) << c.name;
    EXPECT_TRUE(ch.drain().empty()) << c.name;
  }
}

// Not running: the entry changes (the designation stays), every cell of
// the agent in every layout is unlinked, the event is published and
// nothing is launched.
TEST(ChangeAgentProfile, AgentNotRunning) {
  Change ch;
  const LeafCell first = leaf_of(ch.agent, std::nullopt);
  const LeafCell second = leaf_of(ch.agent, "conv-2");
  LeafCell bystander = leaf_of(ch.other, "conv-o");
  LayoutsDoc doc = doc_with(domain::LayoutId::new_random(), "one", pair_of(first, bystander));
  doc.layouts.push_back(
      NamedLayout{domain::LayoutId::new_random(), "two", LayoutKind::Terminal, LayoutTree{second}});
  ch.save_layouts(doc);

  const auto r = ch.change.execute(ch.input(ch.new_profile.id));
  ASSERT_TRUE(r) << message(r);
  EXPECT_EQ(r->agent.profile_id, ch.new_profile.id);
  EXPECT_FALSE(r->relaunched_session);

  domain::AgentManifest want = ch.contexts->manifest(ch.project);
  EXPECT_EQ(want.orchestrator, ch.other);
  EXPECT_EQ(want.agents[1].profile_id, ch.new_profile.id);
  EXPECT_EQ(want.agents[0].profile_id, ch.old_profile.id);

  LayoutsDoc expected = doc;
  for (NamedLayout& layout : expected.layouts)
    for (const auto& [cell, agent] : layout.tree.agent_leaves())
      if (agent == ch.agent)
        layout.tree = *layout.tree.set_cell_engine_session(cell, std::nullopt)
                           ->set_agent_running(cell, false);
  EXPECT_EQ(*resolve_doc(*ch.fs, ch.project), expected);
  EXPECT_EQ(ch.drain(), (std::vector<domain::DomainEvent>{domain::DomainEvent::AgentProfileChanged{
                            ch.agent, ch.new_profile.id}}));
}

// A layouts document without a cell of the agent is left as it is.
TEST(ChangeAgentProfile, NoCellLeavesTheLayoutsUnwritten) {
  Change ch;
  ch.save_layouts(
      doc_with(domain::LayoutId::new_random(), "one", LayoutTree{leaf_of(ch.other, {})}));
  const std::string before = ch.layouts_text();
  (void)ch.fs->write(layouts_path(ch.project), before + " ");
  ASSERT_TRUE(ch.change.execute(ch.input(ch.new_profile.id)));
  EXPECT_EQ(ch.layouts_text(), before + " ");
}

// A running agent is stopped and relaunched in its cell, with the first
// conversation id of its cells, or its own id's text without one.
TEST(ChangeAgentProfile, RunningAgentIsRelaunchedInItsCell) {
  for (bool with_conversation : {true, false}) {
    Change ch;
    const LeafCell cell =
        leaf_of(ch.agent, with_conversation ? std::optional<std::string>("c-1") : std::nullopt);
    ch.save_layouts(doc_with(domain::LayoutId::new_random(), "one", LayoutTree{cell}));
    const domain::SessionId old = ch.run_terminal(cell.id);

    const auto r = ch.change.execute(ch.input(ch.new_profile.id));
    ASSERT_TRUE(r) << message(r);
    EXPECT_FALSE(ch.pty->alive(old));
    ASSERT_TRUE(r->relaunched_session);
    EXPECT_EQ(r->relaunched_session->node_id, cell.id);
    EXPECT_EQ(ch.terminals->session_for_agent_in_project(ch.project.id, ch.agent),
              r->relaunched_session->id);
    const auto spawned = ch.pty->spawned();
    ASSERT_EQ(spawned.size(), 2u);
    const std::string conversation = with_conversation ? "c-1" : ch.agent.to_string();
    EXPECT_EQ(spawned[1].spec.args, (std::vector<std::string>{"--resume", conversation}));
    // The stopped terminal's end, as a close announces it, then the change.
    const auto events = ch.drain();
    ASSERT_EQ(events.size(), 3u);
    const auto* exited = std::get_if<domain::DomainEvent::AgentExited>(&events[0].value);
    ASSERT_NE(exited, nullptr);
    EXPECT_EQ(std::pair(exited->agent_id, exited->session_id), std::pair(ch.agent, old));
    EXPECT_EQ(events[2], domain::DomainEvent(domain::DomainEvent::AgentProfileChanged{
                             ch.agent, ch.new_profile.id}));
  }
}

// A start given takes the relaunch, with the cell, size and conversation
// the launch alone would have had.
TEST(ChangeAgentProfile, TheStartGivenRelaunches) {
  Change ch;
  std::vector<LaunchAgentInput> started;
  ChangeAgentProfile change =
      ChangeAgentProfile({ch.contexts, ch.profiles, ch.projects, ch.fs, ch.terminals, ch.pty,
                          ch.launch, ch.events})
          .with_start([&](LaunchAgentInput in) {
            started.push_back(in);
            return ch.launch->execute(std::move(in));
          });
  const LeafCell cell = leaf_of(ch.agent, "c-1");
  ch.save_layouts(doc_with(domain::LayoutId::new_random(), "one", LayoutTree{cell}));
  (void)ch.run_terminal(cell.id);
  const auto r = change.execute(ch.input(ch.new_profile.id, 30));
  ASSERT_TRUE(r) << message(r);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].node_id, cell.id);
  EXPECT_EQ(std::pair(started[0].rows, started[0].cols), (std::pair<std::uint16_t, std::uint16_t>(30, 80)));
  EXPECT_EQ(started[0].conversation_id, "c-1");
  EXPECT_FALSE(started[0].headless);
  ASSERT_TRUE(r->relaunched_session);
  EXPECT_EQ(ch.terminals->session_for_agent_in_project(ch.project.id, ch.agent),
            r->relaunched_session->id);
}

// Only the structured session is stopped when the agent has both; a failed
// stop puts the session back and publishes nothing.
TEST(ChangeAgentProfile, StopFailuresPutTheSessionBack) {
  {
    Change ch;
    auto session = std::make_shared<FakeAgentSession>(domain::SessionId::new_random());
    const domain::NodeId cell = domain::NodeId::new_random();
    ch.structured->insert_in_project(ch.project.id, session, ch.agent, cell);
    const domain::SessionId terminal = ch.run_terminal(cell);
    session->fail_shutdown = domain::AgentSessionError::Io{"stuck"};
    EXPECT_EQ(message(ch.change.execute(ch.input(ch.new_profile.id))),
              "process error: agent session io failed: stuck");
    EXPECT_EQ(ch.structured->session_id_for_agent_in_project(ch.project.id, ch.agent),
              session->id());
    EXPECT_TRUE(ch.pty->alive(terminal));
    EXPECT_TRUE(ch.drain().empty());
  }
  {
    Change ch;
    const domain::NodeId cell = domain::NodeId::new_random();
    const domain::SessionId terminal = ch.run_terminal(cell);
    ch.pty->fail_kill = domain::PtyError::Io{"EPERM"};
    EXPECT_EQ(message(ch.change.execute(ch.input(ch.new_profile.id))),
              "process error: pty io failed: EPERM");
    EXPECT_EQ(ch.terminals->session_for_agent_in_project(ch.project.id, ch.agent), terminal);
    EXPECT_EQ(ch.terminals->node_for_agent_in_project(ch.project.id, ch.agent), cell);
    EXPECT_TRUE(ch.drain().empty());
  }
}

class OwningProjector final : public domain::PermissionProjector {
 public:
  OwningProjector(domain::ProjectorKey key, std::vector<std::string> owned)
      : key_(key), owned_(std::move(owned)) {}
  domain::ProjectorKey key() const override { return key_; }
  domain::PermissionProjection project(const std::optional<domain::EffectivePermissions>&, bool,
                                       const domain::ProjectionContext&) override {
    return {};
  }
  std::vector<std::string> owned_replace_paths() const override { return owned_; }

 private:
  domain::ProjectorKey key_;
  std::vector<std::string> owned_;
};

// Files only the old profile's projector owns are deleted from the run
// folder; a file both own, or any file when the old profile is gone, stays.
TEST(ChangeAgentProfile, SwappedOutProjectorFilesAreDeleted) {
  using domain::ProjectorKey;
  struct Case {
    const char* name;
    std::optional<ProjectorKey> from, to;
    bool old_profile_deleted;
    bool settings_left;
  };
  const Case cases[] = {
      {"claude to codex", ProjectorKey::Claude, ProjectorKey::Codex, false, false},
      {"claude to claude", ProjectorKey::Claude, ProjectorKey::Claude, false, true},
      {"codex to claude", ProjectorKey::Codex, ProjectorKey::Claude, false, true},
      {"claude to none", ProjectorKey::Claude, std::nullopt, false, false},
      {"old profile deleted", ProjectorKey::Claude, ProjectorKey::Codex, true, true},
  };
  for (const Case& c : cases) {
    Change ch;
    ch.old_profile.projector = c.from;
    ch.new_profile.projector = c.to;
    std::vector<domain::AgentProfile> stored = {ch.new_profile};
    if (!c.old_profile_deleted) stored.push_back(ch.old_profile);
    ch.profiles->put(stored);
    auto registry = std::make_shared<PermissionProjectorRegistry>(
        PermissionProjectorRegistry::create()
            .with(std::make_shared<OwningProjector>(
                ProjectorKey::Claude, std::vector<std::string>{".claude/settings.local.json"}))
            .with(std::make_shared<OwningProjector>(ProjectorKey::Codex,
                                                    std::vector<std::string>{})));
    ChangeAgentProfile change = ChangeAgentProfile({ch.contexts, ch.profiles, ch.projects, ch.fs,
                                                    ch.terminals, ch.pty, ch.launch, ch.events})
                                    .with_permission_projectors(registry);
    const std::string run_dir = fmt::format("/w/p/.kavoi/run/{}", ch.agent);
    ASSERT_TRUE(ch.fs->create_dir_all(run_dir + "/.claude"));
    ASSERT_TRUE(ch.fs->write(run_dir + "/.claude/settings.local.json", "{}"));
    ASSERT_TRUE(ch.fs->write(run_dir + "/CLAUDE.md", "keep"));
    const auto r = change.execute(ch.input(ch.new_profile.id));
    ASSERT_TRUE(r) << c.name << ": " << message(r);
    EXPECT_EQ(*ch.fs->exists(run_dir + "/.claude/settings.local.json"), c.settings_left) << c.name;
    EXPECT_TRUE(*ch.fs->exists(run_dir + "/CLAUDE.md")) << c.name;
  }
  // A file already gone is no obstacle.
  Change ch;
  ch.old_profile.projector = ProjectorKey::Claude;
  ch.profiles->put({ch.old_profile, ch.new_profile});
  auto registry = std::make_shared<PermissionProjectorRegistry>(
      PermissionProjectorRegistry::create().with(std::make_shared<OwningProjector>(
          ProjectorKey::Claude, std::vector<std::string>{".claude/settings.local.json"})));
  ChangeAgentProfile change = ChangeAgentProfile({ch.contexts, ch.profiles, ch.projects, ch.fs,
                                                  ch.terminals, ch.pty, ch.launch, ch.events})
                                  .with_permission_projectors(registry);
  EXPECT_TRUE(change.execute(ch.input(ch.new_profile.id)));
}

}  // namespace
}  // namespace kavo::application
