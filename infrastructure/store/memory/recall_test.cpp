// Index-order and adaptive recall over a real memory index.
#include "infrastructure/store/memory/recall.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/embedder/embedder.hpp"
#include "infrastructure/store/memory/note_store.hpp"
#include "infrastructure/store/vector/vector_recall.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "infrastructure/testing/trigram_embedder.hpp"

namespace kavo::infrastructure::store::memory {
namespace {

using domain::MemoryIndexEntry;
using domain::MemorySlug;
using domain::MemoryType;
using domain::RecallQuery;
using testing::TempDir;

MemoryIndexEntry entry(std::string slug, std::string title, std::string hook) {
  return {MemorySlug::create(std::move(slug)).value(), std::move(title), std::move(hook),
          MemoryType::Reference};
}

std::vector<std::string> slugs(const std::vector<MemoryIndexEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.slug.text());
  return out;
}

std::vector<std::string> slugs(const domain::MemoryIndex& index) { return slugs(index.entries()); }

TEST(EntryCost, BytesOverFourRoundedUp) {
  const std::pair<MemoryIndexEntry, std::uint64_t> cases[] = {
      {entry("a", "", ""), 0},     {entry("a", "a", ""), 1},     {entry("a", "ab", "cd"), 1},
      {entry("a", "abc", "de"), 2}, {entry("a", "", "\xE2\x80\x94"), 1},
      {entry("a", "12345678", "9"), 3},
  };
  for (const auto& [e, cost] : cases) EXPECT_EQ(entry_cost(e), cost) << e.title << e.hook;
}

TEST(SelectWithinBudget, StopsAtTheFirstEntryThatDoesNotFit) {
  // Costs 3, 6 and 1.
  const std::vector<MemoryIndexEntry> entries = {entry("a", "123456789012", ""),
                                                 entry("b", "1234567890123456789012", ""),
                                                 entry("c", "1", "")};
  const std::pair<std::uint64_t, std::vector<std::string>> cases[] = {
      {0, {}}, {2, {}}, {3, {"a"}}, {8, {"a"}}, {9, {"a", "b"}}, {10, {"a", "b", "c"}}};
  for (const auto& [budget, expected] : cases)
    EXPECT_EQ(slugs(select_within_budget(entries, budget)), expected) << budget;
}

struct RecallTest : ::testing::Test {
  TempDir dir;
  domain::ProjectPath root = domain::ProjectPath::create(dir.path()).value();
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
  std::shared_ptr<FsMemoryStore> store = std::make_shared<FsMemoryStore>(fs);
  std::string index_path = dir / ".kavoi/memory/MEMORY.md";
  std::string vectors_path = dir / ".kavoi/memory/.index/vectors.json";

  void index(const std::vector<MemoryIndexEntry>& entries) {
    testing::spit(index_path, render_index(entries));
  }
};

TEST_F(RecallTest, NaiveRecallTakesTheIndexOrderPrefix) {
  index({entry("one", "one", "first entry"), entry("two", "two", "second entry"),
         entry("three", "three", "x")});
  NaiveMemoryRecall recall(store);
  EXPECT_EQ(slugs(recall.recall(root, {"anything", 5}).value()), (std::vector<std::string>{"one"}));
  EXPECT_EQ(recall.recall(root, {"", 100}).value().size(), 3u);
  EXPECT_EQ(recall.recall(root, {"", 100}).value().entries()[1],
            entry("two", "two", "second entry"));
}

TEST_F(RecallTest, BudgetZeroReadsNothingInEveryRecall) {
  // An index that cannot be read: any read would fail the recall.
  testing::spit(index_path, "\xFF");
  auto embedder = std::make_shared<testing::TrigramEmbedder>();
  auto naive = std::make_shared<NaiveMemoryRecall>(store);
  auto vector = std::make_shared<vector::VectorMemoryRecall>(embedder, store, fs);
  AdaptiveMemoryRecall adaptive(naive, vector, store, domain::EmbedderStrategy::Api);
  for (domain::MemoryRecall* r : std::initializer_list<domain::MemoryRecall*>{
           naive.get(), vector.get(), &adaptive}) {
    EXPECT_TRUE(r->recall(root, {"q", 0}).value().empty());
    EXPECT_FALSE(r->recall(root, {"q", 1}));
  }
  EXPECT_EQ(embedder->calls, 0);
}

TEST_F(RecallTest, AdaptiveRecallChoosesByBudgetAndFallsBack) {
  const std::vector<MemoryIndexEntry> entries = {
      entry("build", "build", "cmake and ninja flags"), entry("tests", "tests", "run ctest -j 3"),
      entry("style", "style", "clang-format everything")};
  index(entries);
  auto naive = std::make_shared<NaiveMemoryRecall>(store);
  auto trigram = std::make_shared<testing::TrigramEmbedder>();
  auto stub = embedder::embedder_from_profile(
      domain::EmbedderProfile::create("p", "P", domain::EmbedderStrategy::LocalOnnx, {}, {}, {}, 384)
          .value());

  struct Case {
    std::string name;
    std::shared_ptr<domain::Embedder> embedder;
    domain::EmbedderStrategy strategy;
    std::uint64_t budget;
    std::vector<std::string> out;
    bool vectors_written;
  };
  const Case cases[] = {
      {"whole index fits: index order, no embedding", trigram, domain::EmbedderStrategy::Api, 100,
       {"build", "tests", "style"}, false},
      {"strategy none: index order", trigram, domain::EmbedderStrategy::None, 8, {"build"}, false},
      {"stub embedder fails: index order", stub, domain::EmbedderStrategy::LocalOnnx, 8,
       {"build"}, false},
      {"ranked by the query", trigram, domain::EmbedderStrategy::Api, 8, {"style"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / ".kavoi/memory/.index");
    auto vector = std::make_shared<vector::VectorMemoryRecall>(c.embedder, store, fs);
    AdaptiveMemoryRecall adaptive(naive, vector, store, c.strategy);
    const auto got = adaptive.recall(root, {"clang-format style", c.budget});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(slugs(*got), c.out);
    EXPECT_EQ(testing::exists(vectors_path), c.vectors_written);
  }
  EXPECT_EQ(trigram->calls, 4) << "three entries and one query, once";
}

TEST_F(RecallTest, AdaptiveRecallReportsTheIndexReadError) {
  testing::spit(index_path, "\xFF");
  auto naive = std::make_shared<NaiveMemoryRecall>(store);
  auto vector = std::make_shared<vector::VectorMemoryRecall>(
      std::make_shared<testing::TrigramEmbedder>(), store, fs);
  AdaptiveMemoryRecall adaptive(naive, vector, store, domain::EmbedderStrategy::Api);
  const auto got = adaptive.recall(root, {"q", 10});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("memory io failed: "));
}

}  // namespace
}  // namespace kavo::infrastructure::store::memory
