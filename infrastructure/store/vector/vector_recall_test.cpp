// Vector recall over a real memory index and vectors.json.
#include "infrastructure/store/vector/vector_recall.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/memory/note_store.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "infrastructure/testing/trigram_embedder.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store::vector {
namespace {

using domain::EmbedderError;
using domain::MemoryError;
using domain::MemoryIndexEntry;
using domain::MemorySlug;
using testing::slurp;
using testing::spit;
using testing::TempDir;

MemoryIndexEntry entry(std::string slug, std::string hook) {
  std::string title = slug;
  return {MemorySlug::create(std::move(slug)).value(), std::move(title), std::move(hook),
          domain::MemoryType::Reference};
}

std::vector<std::string> slugs(const domain::MemoryIndex& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.slug);
  return out;
}

// Answers each text with its scripted vector, or the scripted error.
class ScriptedEmbedder final : public domain::Embedder {
 public:
  std::map<std::string, std::vector<float>> vectors;
  std::optional<EmbedderError> failure;
  std::vector<std::string> asked;

  std::string id() const override { return "scripted"; }
  std::uint64_t dimension() const override { return 2; }
  Result<std::vector<float>, EmbedderError> embed(std::string_view text) override {
    asked.emplace_back(text);
    if (failure) return std::unexpected(*failure);
    return vectors[std::string(text)];
  }
};

TEST(CosineSimilarity, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> q, v;
    float score;
  };
  const Case cases[] = {
      {{1, 0}, {1, 0}, 1}, {{1, 0}, {0, 1}, 0},   {{1, 0}, {-2, 0}, -1},
      {{1, 0}, {1, 0, 0}, 0}, {{}, {}, 0},        {{0, 0}, {1, 1}, 0},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(cosine_similarity(c.q, c.v), c.score);
  EXPECT_TRUE(std::isnan(cosine_similarity(std::vector<float>{nan, 1}, std::vector<float>{1, 1})));
}

struct VectorRecallTest : ::testing::Test {
  TempDir dir;
  domain::ProjectPath root = domain::ProjectPath::create(dir.path() + "/").value();
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
  std::shared_ptr<memory::FsMemoryStore> store = std::make_shared<memory::FsMemoryStore>(fs);
  std::string vectors_path = dir / ".kavoi/memory/.index/vectors.json";

  void index(const std::vector<MemoryIndexEntry>& entries) {
    spit(dir / ".kavoi/memory/MEMORY.md", memory::render_index(entries));
  }
};

TEST_F(VectorRecallTest, WritesTheDocumentAndRanksByTheQuery) {
  index({entry("alpha", "a"), entry("beta", "b")});
  auto embedder = std::make_shared<ScriptedEmbedder>();
  embedder->vectors = {{"alpha a", {1, 0}}, {"beta b", {0, 1}}, {"query", {0.1f, 1}}};
  VectorMemoryRecall recall(embedder, store, fs);
  EXPECT_EQ(VectorMemoryRecall::vectors_path(root), vectors_path);
  EXPECT_EQ(slugs(recall.recall(root, {"query", 100}).value()),
            (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(slurp(vectors_path), R"({
  "version": 1,
  "embedderId": "scripted",
  "dimension": 2,
  "vectors": {
    "alpha": [
      1.0,
      0.0
    ],
    "beta": [
      0.0,
      1.0
    ]
  }
})");
  EXPECT_EQ(embedder->asked, (std::vector<std::string>{"alpha a", "beta b", "query"}));
  // Cached: only the query is embedded again.
  embedder->asked.clear();
  EXPECT_EQ(slugs(recall.recall(root, {"query", 2}).value()), (std::vector<std::string>{"beta"}));
  EXPECT_EQ(embedder->asked, (std::vector<std::string>{"query"}));
}

TEST_F(VectorRecallTest, TiesNaNMissingVectorsAndLengthMismatchGoBySlug) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    std::map<std::string, std::vector<float>> vectors;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"ties by slug",
       {{"c c", {1, 0}}, {"a a", {1, 0}}, {"b b", {0, 1}}, {"ab ab", {1, 0}}, {"q", {1, 0}}},
       {"a", "ab", "c", "b"}},
      {"no vector before a negative one",
       {{"c c", {-1, 0}}, {"a a", {1, 0}}, {"b b", {}}, {"ab ab", {0, 1}}, {"q", {1, 0}}},
       {"a", "ab", "b", "c"}},
      {"NaN by slug",
       {{"c c", {nan, 0}}, {"a a", {nan, 0}}, {"b b", {nan, 1}}, {"ab ab", {nan, 1}}, {"q", {1, 0}}},
       {"a", "ab", "b", "c"}},
      {"query of another length",
       {{"c c", {1, 0}}, {"a a", {0, 1}}, {"b b", {1, 1}}, {"ab ab", {1, 0}}, {"q", {1, 0, 0}}},
       {"a", "ab", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / ".kavoi/memory/.index");
    index({entry("c", "c"), entry("a", "a"), entry("b", "b"), entry("ab", "ab")});
    auto embedder = std::make_shared<ScriptedEmbedder>();
    embedder->vectors = c.vectors;
    VectorMemoryRecall recall(embedder, store, fs);
    EXPECT_EQ(slugs(recall.recall(root, {"q", 100}).value()), c.out);
  }
}

TEST_F(VectorRecallTest, UnusableDocumentsAreRebuilt) {
  index({entry("alpha", "a")});
  auto embedder = std::make_shared<ScriptedEmbedder>();
  embedder->vectors = {{"alpha a", {1, 0}}, {"q", {1, 0}}};
  const std::string good = R"({"version": 1, "embedderId": "scripted", "dimension": 2,
      "vectors": {"alpha": [0.5, 0.5]}, "extra": true})";
  const std::string cases[] = {
      "",
      "{truncated",
      R"({"version": 1, "embedderId": "scripted", "dimension": 2})",
      R"({"version": 2, "embedderId": "scripted", "dimension": 2, "vectors": {}})",
      R"({"version": 1, "embedderId": "other", "dimension": 2, "vectors": {}})",
      R"({"version": 1, "embedderId": "scripted", "dimension": 3, "vectors": {}})",
  };
  VectorMemoryRecall recall(embedder, store, fs);
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    spit(vectors_path, text);
    embedder->asked.clear();
    ASSERT_TRUE(recall.recall(root, {"q", 10}));
    EXPECT_EQ(embedder->asked, (std::vector<std::string>{"alpha a", "q"}));
    EXPECT_EQ(render_vector_doc(parse_vector_doc(slurp(vectors_path), "scripted", 2).value()),
              render_vector_doc(VectorDoc{1, "scripted", 2, {{"alpha", {1, 0}}}}));
  }
  spit(vectors_path, good);
  embedder->asked.clear();
  ASSERT_TRUE(recall.recall(root, {"q", 10}));
  EXPECT_EQ(embedder->asked, (std::vector<std::string>{"q"}));
  EXPECT_EQ(slurp(vectors_path), good) << "nothing embedded, nothing written";
}

TEST_F(VectorRecallTest, PrunesOnlyAfterAnEmbed) {
  auto embedder = std::make_shared<ScriptedEmbedder>();
  embedder->vectors = {{"alpha a", {1, 0}}, {"beta b", {0, 1}}, {"gamma g", {1, 1}}};
  VectorMemoryRecall recall(embedder, store, fs);
  index({entry("alpha", "a"), entry("beta", "b")});
  ASSERT_TRUE(recall.recall(root, {"q", 10}));
  index({entry("alpha", "a")});
  ASSERT_TRUE(recall.recall(root, {"q", 10}));
  EXPECT_TRUE(parse_vector_doc(slurp(vectors_path), "scripted", 2)->vectors.contains("beta"));
  index({entry("alpha", "a"), entry("gamma", "g")});
  ASSERT_TRUE(recall.recall(root, {"q", 10}));
  const auto doc = parse_vector_doc(slurp(vectors_path), "scripted", 2).value();
  EXPECT_EQ(doc.vectors.size(), 2u);
  EXPECT_FALSE(doc.vectors.contains("beta"));
}

TEST_F(VectorRecallTest, EmbedderFailuresMapToMemoryErrors) {
  index({entry("alpha", "a")});
  struct Case {
    EmbedderError in;
    MemoryError out;
  };
  const Case cases[] = {
      {EmbedderError::Io{"disk"}, MemoryError::Io{"disk"}},
      {EmbedderError::Unavailable{"down"}, MemoryError::Serialization{"embedder unavailable: down"}},
      {EmbedderError::UnsupportedStrategy{"x"},
       MemoryError::Serialization{"embedder strategy unsupported: x"}},
  };
  for (const Case& c : cases) {
    auto embedder = std::make_shared<ScriptedEmbedder>();
    embedder->failure = c.in;
    VectorMemoryRecall recall(embedder, store, fs);
    EXPECT_EQ(recall.recall(root, {"q", 10}).error(), c.out);
    EXPECT_FALSE(testing::exists(vectors_path));
  }
}

TEST_F(VectorRecallTest, TrigramEmbedderFindsTheRelatedNote) {
  index({entry("build", "cmake ninja configure"), entry("deploy", "ship the release to servers"),
         entry("tests", "run ctest under sanitizers")});
  auto embedder = std::make_shared<testing::TrigramEmbedder>(384);
  VectorMemoryRecall recall(embedder, store, fs);
  EXPECT_EQ(slugs(recall.recall(root, {"how do I run the ctest sanitizers", 8}).value()),
            (std::vector<std::string>{"tests"}));
  EXPECT_EQ(parse_vector_doc(slurp(vectors_path), "trigram", 384)->vectors.size(), 3u);
}

}  // namespace
}  // namespace kavo::infrastructure::store::vector
