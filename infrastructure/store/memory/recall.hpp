// Recall of memory index entries within a token budget: in index order
// (`NaiveMemoryRecall`), or in index order while the whole index fits and
// by vector similarity otherwise (`AdaptiveMemoryRecall`). Neither reads
// anything for a budget of 0.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/profile/embedder.hpp"

namespace kavo::infrastructure::store::memory {

// The estimated tokens of an entry: the bytes of its title and hook over 4,
// rounded up.
std::uint64_t entry_cost(const domain::MemoryIndexEntry& entry);
std::uint64_t entry_cost(const domain::MemoryIndexItem& entry);

// The length of the longest prefix of `entries` whose costs add up to at
// most `budget`; and that prefix.
std::size_t count_within_budget(std::span<const domain::MemoryIndexEntry> entries,
                                std::uint64_t budget);
std::size_t count_within_budget(const domain::MemoryIndex& index, std::uint64_t budget);
std::vector<domain::MemoryIndexEntry> select_within_budget(
    std::span<const domain::MemoryIndexEntry> entries, std::uint64_t budget);

class NaiveMemoryRecall final : public domain::MemoryRecall {
 public:
  explicit NaiveMemoryRecall(std::shared_ptr<domain::MemoryStore> store);
  Result<domain::MemoryIndex, domain::MemoryError> recall(
      const domain::ProjectPath& root, const domain::RecallQuery& query) override;

 private:
  std::shared_ptr<domain::MemoryStore> store_;
};

class AdaptiveMemoryRecall final : public domain::MemoryRecall {
 public:
  AdaptiveMemoryRecall(std::shared_ptr<domain::MemoryRecall> naive,
                       std::shared_ptr<domain::MemoryRecall> vector,
                       std::shared_ptr<domain::MemoryStore> store,
                       domain::EmbedderStrategy strategy);
  // A failed vector recall falls back to index order.
  Result<domain::MemoryIndex, domain::MemoryError> recall(
      const domain::ProjectPath& root, const domain::RecallQuery& query) override;

 private:
  std::shared_ptr<domain::MemoryRecall> naive_;
  std::shared_ptr<domain::MemoryRecall> vector_;
  std::shared_ptr<domain::MemoryStore> store_;
  domain::EmbedderStrategy strategy_;
};

}  // namespace kavo::infrastructure::store::memory
