// Recall of memory index entries ranked by cosine similarity between the
// query's embedding and each entry's, within a token budget. Embeddings of
// entries are kept per slug in "<root>/.kavoi/memory/.index/vectors.json",
// made by one embedder (its id and dimension are recorded); a document that
// does not fit the embedder is started afresh. Only entries without an
// embedding are embedded, and only then is the document pruned and
// rewritten.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "domain/memory/index.hpp"
#include "domain/ports/embedder.hpp"
#include "domain/ports/memory_error.hpp"
#include "domain/ports/memory_recall.hpp"

namespace kavo::infrastructure::store::vector {

struct VectorDoc {
  std::uint32_t version = 1;
  std::string embedder_id;
  std::uint64_t dimension = 0;
  std::map<std::string, std::vector<float>> vectors;

  friend bool operator==(const VectorDoc&, const VectorDoc&) = default;
};

// 0 for vectors of different or no length, or a zero vector.
float cosine_similarity(std::span<const float> q, std::span<const float> v);

// The document's text, and the document of a text (none when unusable by
// an embedder of that id and dimension).
std::string render_vector_doc(const VectorDoc& doc);
std::optional<VectorDoc> parse_vector_doc(std::string_view text, std::string_view embedder_id,
                                          std::uint64_t dimension);

class VectorMemoryRecall final : public domain::MemoryRecall {
 public:
  VectorMemoryRecall(std::shared_ptr<domain::Embedder> embedder,
                     std::shared_ptr<domain::MemoryStore> store,
                     std::shared_ptr<domain::FileSystem> fs);

  // An embedder failure fails the recall; a vectors document that cannot be
  // written does not.
  Result<domain::MemoryIndex, domain::MemoryError> recall(
      const domain::ProjectPath& root, const domain::RecallQuery& query) override;

  static std::string vectors_path(const domain::ProjectPath& root);

 private:
  std::shared_ptr<domain::Embedder> embedder_;
  std::shared_ptr<domain::MemoryStore> store_;
  std::shared_ptr<domain::FileSystem> fs_;
};

// The memory error of an embedder error: Io stays Io with its text, the
// others become Serialization carrying their whole text.
domain::MemoryError map_embedder_error(const domain::EmbedderError& e);

}  // namespace kavo::infrastructure::store::vector
