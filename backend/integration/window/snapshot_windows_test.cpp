#include "application/window/snapshot_windows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/window_state.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::layout::PersistedWindowKind;
using domain::layout::PersistedWindowState;
using infrastructure::store::window_state::FsWindowStateStore;

PersistedWindowState window(std::string label, PersistedWindowKind kind) {
  PersistedWindowState w;
  w.label = std::move(label);
  w.kind = kind;
  w.visible = true;
  return w;
}

// Each snapshot replaces the last whole; an empty one too, so that windows
// closed before the exit do not come back.
TEST(SnapshotOpenWindows, SavesExactlyTheGivenWindows) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<FsWindowStateStore>(
      dir.path(), std::make_shared<infrastructure::LocalFileSystem>());
  SnapshotOpenWindows snapshot({store});

  const std::vector<PersistedWindowState> two{window("main", PersistedWindowKind::Main),
                                              window("view-1", PersistedWindowKind::View)};
  ASSERT_TRUE(snapshot.execute(two));
  EXPECT_EQ(store->load_window_state(), (domain::layout::WindowStateSnapshot{1, two}));

  ASSERT_TRUE(snapshot.execute({}));
  EXPECT_EQ(store->load_window_state(), (domain::layout::WindowStateSnapshot{1, {}}));
}

TEST(SnapshotOpenWindows, AStoreThatCannotWriteIsAStoreError) {
  infrastructure::testing::TempDir dir;
  // The document's folder is a file.
  const std::string blocked = dir / "blocked";
  std::filesystem::create_directories(dir.path());
  { std::ofstream(blocked) << "x"; }
  SnapshotOpenWindows snapshot({std::make_shared<FsWindowStateStore>(
      blocked, std::make_shared<infrastructure::LocalFileSystem>())});
  const auto saved = snapshot.execute({window("main", PersistedWindowKind::Main)});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), "STORE");
}

}  // namespace
}  // namespace kavo::application
