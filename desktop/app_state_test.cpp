#include "desktop/app_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "application/agent/catalogue.hpp"
#include "application/layout/snapshot.hpp"
#include "application/layout/store.hpp"
#include "application/testing/fake_agent_session.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/work_state.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/ports/window_state_store.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

using backend::dto::FocusedProjectDto;
namespace fs_test = infrastructure::testing;

// The windowed mode's state over a real core in a fresh data folder.
struct RealCore : ::testing::Test {
  fs_test::TempDir dir;
  std::shared_ptr<AppState> state = AppState::build_with_resource_dir(dir.path(), std::nullopt);
  void TearDown() override { state->core->shutdown(); }
};

TEST_F(RealCore, TheShellsBackendIsTheCores) {
  ASSERT_NE(state->core, nullptr);
  ASSERT_NE(state->backend, nullptr);
  EXPECT_EQ(state->backend->window_state_store(), state->core->ports->window_state_store);

  // The relay's receiver sees what the core's services publish.
  auto receiver = state->backend->raw_receiver();
  const auto project = domain::ProjectId::new_random();
  state->core->ports->event_bus->publish(
      domain::DomainEvent{domain::DomainEvent::ProjectCreated{project}});
  auto got = receiver->next_blocking();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<domain::DomainEvent::ProjectCreated>(got->value).project_id, project);

  // The shutdown's window snapshot lands in the data folder.
  domain::layout::WindowStateSnapshot snapshot;
  snapshot.version = 1;
  ASSERT_TRUE(state->backend->window_state_store()->save_window_state(snapshot));
  EXPECT_TRUE(fs_test::exists(dir / "windows.json"));

  auto health = state->backend->health(std::string("n"));
  ASSERT_TRUE(health);
  EXPECT_TRUE(health->alive);
  EXPECT_EQ(health->note, std::optional<std::string>("n"));
}

TEST_F(RealCore, TheGuardOverAMissingProjectFails) {
  // No project is open in a fresh core: nothing to count.
  auto empty = state->backend->exit_work_guard(state->backend->open_project_ids());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_work_in_progress);
  EXPECT_FALSE(state->backend->exit_work_guard({domain::ProjectId::new_random()}));
}

// A core over a temporary folder, with one stored project "p" in it.
struct CoreWithProject {
  static std::shared_ptr<AppState> over(const fs_test::TempDir& dir) {
    backend::core::CoreSettings settings;
    settings.env.home = dir / "home";
    settings.env.xdg_runtime_dir = dir / "run";
    settings.env.tmpdir = dir / "tmp";
    return AppState::over_core(backend::core::BackendCore::build(dir / "data", settings),
                               dir / "data", std::nullopt);
  }
  static domain::Project project_in(const fs_test::TempDir& dir) {
    std::filesystem::create_directories(dir / "p");
    return *domain::Project::create(domain::ProjectId::new_random(), "p",
                                    *domain::ProjectPath::create(dir / "p"), domain::RemoteLocal{},
                                    1);
  }

  fs_test::TempDir dir;
  std::shared_ptr<AppState> state = over(dir);
  domain::Project project = project_in(dir);
  bool saved = state->core->ports->project_store->save_project(project).has_value();
};

// A project opened in the core is what the guard and the shutdown see.
TEST(AppStateOverCore, TheGuardAndTheSnapshotCoverTheOpenProjects) {
  CoreWithProject env;
  const auto& [dir, state, project, saved] = env;
  ASSERT_TRUE(saved);
  ASSERT_TRUE(state->core->ports->profile_store->save(application::reference_profiles()[0]));
  domain::AgentManifest manifest;
  domain::ManifestEntry worker;
  worker.agent_id = domain::AgentId::new_random();
  worker.name = "worker";
  worker.md_path = "agents/worker.md";
  worker.profile_id = application::reference_profile_id("claude");
  manifest.agents.push_back(worker);
  ASSERT_TRUE(state->core->ports->agent_contexts->save_manifest(project, manifest));

  EXPECT_TRUE(state->backend->open_project_ids().empty());
  state->core->runtime->ensure_orchestrator_watch(project);
  ASSERT_EQ(state->backend->open_project_ids(), std::vector{project.id});
  // An idle agent without tasks is no work.
  auto guard = state->backend->exit_work_guard(state->backend->open_project_ids());
  ASSERT_TRUE(guard) << guard.error().message();
  EXPECT_FALSE(guard->has_work_in_progress);
  EXPECT_TRUE(guard->details.empty());
  state->backend->snapshot_running_agents(project.id);
  EXPECT_TRUE(state->backend->terminal_handles().empty());
  state->core->shutdown();
}

// What the exit's running-agent snapshot leaves in a project's folder: a
// project without layouts gets none written; documents with agent cells
// get the cells recorded (no terminal runs here, so all "not running").
TEST(AppStateOverCore, TheExitSnapshotRecordsOnlyLayoutsThatExist) {
  namespace layout = domain::layout;
  const auto agent = domain::AgentId::new_random();
  layout::LeafCell cell;
  cell.id = domain::NodeId::new_random();
  cell.agent = agent;
  cell.agent_was_running = true;
  const layout::LayoutTree tree{cell};
  const std::string layouts =
      json::write(application::doc_with(domain::LayoutId::new_random(), "Mine", tree));
  const std::string legacy = json::write(tree);

  struct Case {
    std::string name;
    std::string layouts_json;  // empty: no file
    std::string legacy_json;
    bool written;
  };
  const Case cases[] = {
      {"no layouts at all", "", "", false},
      {"the legacy layout", "", legacy, true},
      {"a layouts document", layouts, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreWithProject env;
    const auto& [dir, state, project, saved] = env;
    ASSERT_TRUE(saved);
    if (!c.layouts_json.empty()) fs_test::spit(dir / "p/.kavoi/layouts.json", c.layouts_json);
    if (!c.legacy_json.empty()) fs_test::spit(dir / "p/.kavoi/layout.json", c.legacy_json);

    state->backend->snapshot_running_agents(project.id);

    const std::string path = dir / "p/.kavoi/layouts.json";
    ASSERT_EQ(fs_test::exists(path), c.written);
    if (c.written) {
      auto doc = json::read<application::LayoutsDoc>(fs_test::slurp(path));
      ASSERT_TRUE(doc);
      ASSERT_EQ(doc->layouts.size(), 1u);
      const layout::LeafCell* leaf = doc->layouts[0].tree.leaf(cell.id);
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(leaf->agent, agent);
      EXPECT_FALSE(leaf->agent_was_running);
    } else {
      EXPECT_FALSE(fs_test::exists(dir / "p/.kavoi"));
    }
    state->core->shutdown();
  }
}

// Closing a project counts terminal sessions only; the exit counts a chat
// cell's structured session too, so that the cell is offered for resume.
TEST(AppStateOverCore, AChatCellRunsForTheExitSnapshotButNotForTheClosingOne) {
  namespace layout = domain::layout;
  CoreWithProject env;
  const auto& [dir, state, project, saved] = env;
  ASSERT_TRUE(saved);
  layout::LeafCell cell;
  cell.id = domain::NodeId::new_random();
  cell.agent = domain::AgentId::new_random();
  fs_test::spit(dir / "p/.kavoi/layouts.json",
                json::write(application::doc_with(domain::LayoutId::new_random(), "Chat",
                                                  layout::LayoutTree{cell})));
  const auto session = domain::SessionId::new_random();
  state->core->ports->structured_sessions->insert_in_project(
      project.id, std::make_shared<application::testing::FakeAgentSession>(session), *cell.agent,
      cell.id);
  auto running = [&] {
    auto doc = json::read<application::LayoutsDoc>(fs_test::slurp(dir / "p/.kavoi/layouts.json"));
    EXPECT_TRUE(doc);
    const layout::LeafCell* leaf =
        doc && !doc->layouts.empty() ? doc->layouts[0].tree.leaf(cell.id) : nullptr;
    return leaf != nullptr && leaf->agent_was_running;
  };

  auto counts = state->core->work_state->snapshot_running_agents->execute(project.id);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_FALSE(running());
  state->backend->snapshot_running_agents(project.id);
  EXPECT_TRUE(running());

  (void)state->core->ports->structured_sessions->remove(session);
  state->core->shutdown();
}

TEST(AppStateFocus, StartsWithNoneAndKeepsACopy) {
  auto state = AppState::with_backend(nullptr, "/tmp/unused", std::nullopt);
  EXPECT_EQ(state->get_focused_project(), std::nullopt);
  FocusedProjectDto project{"1", "n", "/r"};
  state->set_focused_project(project);
  project.name = "changed";
  EXPECT_EQ(state->get_focused_project(), (FocusedProjectDto{"1", "n", "/r"}));
  state->set_focused_project(std::nullopt);
  EXPECT_EQ(state->get_focused_project(), std::nullopt);
}

}  // namespace
}  // namespace kavo::desktop
