#include "backend/core/interim/interim.hpp"

#include <gtest/gtest.h>

#include "domain/project.hpp"

namespace kavo::backend::core::interim {
namespace {

TEST(Interim, HoldNothingAndRefuseWrites) {
  const auto root = *domain::ProjectPath::create("/p");
  InterimMemoryStore memories;
  EXPECT_TRUE(memories.list(root)->empty());
  EXPECT_TRUE(memories.read_index(root)->empty());
  const auto slug = domain::MemorySlug::create("note");
  ASSERT_TRUE(slug);
  EXPECT_EQ(memories.get(root, *slug).error().message(), "memory not found");
  EXPECT_EQ(memories.delete_(root, *slug).error().message(), "memory not found");

  InterimMemoryRecall recall;
  EXPECT_TRUE(recall.recall(root, domain::RecallQuery{})->empty());

  InterimEmbedderPromptStore prompts;
  EXPECT_EQ(prompts.read(root), std::nullopt);
  EXPECT_EQ(prompts.write(root, domain::EmbedderPromptDismissal{}).error().message(),
            "store io failed: embedder prompt store not available yet");
  EXPECT_EQ(InterimEmbedderEnvInspector().inspect(), domain::EmbedderEnvReport{});
}

}  // namespace
}  // namespace kavo::backend::core::interim
