// A dismissal of the embedder suggestion written to the project's prompt
// document, and the launch's check of later runs reading it.
#include <gtest/gtest.h>

#include "application/embedder/profiles.hpp"
#include "application/embedder/suggestion.hpp"
#include "application/testing/fake_embedder_profile_store.hpp"
#include "application/testing/fake_env_inspector.hpp"
#include "application/testing/fake_memory_store.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/memory/memory.hpp"
#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/embedder/embedder.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend {
namespace {

using infrastructure::store::embedder::FsEmbedderPromptStore;

TEST(EmbedderDismissal, NeverOnDiskKeepsEveryLaterRunFromSuggesting) {
  infrastructure::testing::TempDir dir;
  const auto root = domain::ProjectPath::create(dir.path()).value();
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto memory = std::make_shared<application::testing::FakeMemoryStore>();
  for (int i = 0; i < 1000; ++i)
    memory->index.push_back({domain::MemorySlug::create("note-" + std::to_string(i)).value(),
                             "a title", "a hook long enough to count", domain::MemoryType::Project});
  auto events = std::make_shared<application::testing::RecordingEventBus>();
  // A new check and a new store stand for a new run of the application.
  const auto launch_check = [&] {
    return application::CheckEmbedderSuggestion(
               {std::make_shared<application::testing::FakeEmbedderProfileStore>(), memory,
                std::make_shared<FsEmbedderPromptStore>(fs),
                std::make_shared<application::testing::FakeEnvInspector>(), events})
        .execute(root, domain::ProjectId::new_random());
  };

  application::DismissEmbedderSuggestion dismiss({std::make_shared<FsEmbedderPromptStore>(fs)});
  ASSERT_TRUE(dismiss.execute(root, domain::EmbedderPromptDismissal::Never));
  EXPECT_TRUE(infrastructure::testing::exists(FsEmbedderPromptStore::prompt_path(root)));
  ASSERT_TRUE(launch_check());
  ASSERT_TRUE(launch_check());
  EXPECT_TRUE(events->events().empty());

  ASSERT_TRUE(dismiss.execute(root, domain::EmbedderPromptDismissal::Later));
  ASSERT_TRUE(launch_check());
  EXPECT_EQ(events->events().size(), 1u);
}

}  // namespace
}  // namespace kavo::backend
