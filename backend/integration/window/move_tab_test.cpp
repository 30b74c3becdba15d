#include "application/window/move_tab.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_project_store.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::TabId;
using domain::WindowId;
using domain::layout::Tab;
using domain::layout::Window;
using domain::layout::Workspace;

Tab tab() { return Tab{TabId::new_random(), domain::ProjectId::new_random(), {}}; }

struct MoveTab : ::testing::Test {
  std::shared_ptr<testing::FakeProjectStore> store = std::make_shared<testing::FakeProjectStore>();
  std::shared_ptr<domain::testing::SequentialIdGenerator> ids =
      std::make_shared<domain::testing::SequentialIdGenerator>();
  MoveTabToNewWindow move{{store, ids}};
  const WindowId new_window = WindowId::from_uuid(domain::testing::SequentialIdGenerator::nth(1));
};

TEST_F(MoveTab, MovesIntoANewLastWindow) {
  const Tab a = tab(), b = tab(), c = tab(), lone = tab();
  const WindowId w1 = WindowId::new_random(), w2 = WindowId::new_random();
  store->set_workspace(Workspace{{Window{w1, {a, b, c}, b.id}, Window{w2, {lone}, lone.id}}});

  auto out = move.execute(b.id);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->window_id, new_window);
  const Workspace expected{
      {Window{w1, {a, c}, a.id}, Window{w2, {lone}, lone.id}, Window{new_window, {b}, b.id}}};
  EXPECT_EQ(out->workspace, expected);
  EXPECT_EQ(store->workspace(), expected);

  // The only tab of a window: the window goes.
  ASSERT_TRUE(move.execute(lone.id));
  EXPECT_EQ(store->workspace().windows.size(), 3u);
  EXPECT_EQ(store->workspace().windows.back().tabs, std::vector<Tab>{lone});
}

TEST_F(MoveTab, FailuresSaveNothing) {
  const TabId unknown = TabId::new_random();
  EXPECT_EQ(move.execute(unknown).error().message(), "not found: tab " + unknown.to_string());
  store->fail_load_workspace = domain::StoreError::Io{"eio"};
  EXPECT_EQ(move.execute(unknown).error().message(), "store error: store io failed: eio");
  const Tab a = tab();
  store->set_workspace(Workspace{{Window{WindowId::new_random(), {a}, a.id}}});
  store->fail_save_workspace = domain::StoreError::Io{"full"};
  EXPECT_EQ(move.execute(a.id).error().message(), "store error: store io failed: full");
  EXPECT_EQ(store->workspace_saves(), 0);
}

TEST(MoveTabOnDisk, WorkspaceDocumentIsRewritten) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<infrastructure::store::project::FsProjectStore>(
      dir.path(), std::make_shared<infrastructure::LocalFileSystem>());
  const Tab a = tab(), b = tab();
  ASSERT_TRUE(store->save_workspace(Workspace{{Window{WindowId::new_random(), {a, b}, a.id}}}));
  MoveTabToNewWindow move{{store, std::make_shared<domain::testing::SequentialIdGenerator>()}};
  auto out = move.execute(a.id);
  ASSERT_TRUE(out);
  EXPECT_EQ(*store->load_workspace(), out->workspace);
  EXPECT_EQ(out->workspace.windows[0].active_tab, b.id);
}

}  // namespace
}  // namespace kavo::application
