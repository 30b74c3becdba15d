#include "infrastructure/store/memory/recall.hpp"

#include <utility>

#include "domain/ports/memory_store.hpp"

namespace kavo::infrastructure::store::memory {

using domain::MemoryError;
using domain::MemoryIndexEntry;

namespace {

std::uint64_t cost_of(std::size_t bytes) { return (bytes + 3) / 4; }

template <class Entries>
std::size_t count_fitting(const Entries& entries, std::uint64_t budget) {
  std::uint64_t total = 0;
  std::size_t n = 0;
  for (; n < entries.size(); ++n) {
    total += entry_cost(entries[n]);
    if (total > budget) break;
  }
  return n;
}

}  // namespace

std::uint64_t entry_cost(const MemoryIndexEntry& entry) {
  return cost_of(entry.title.size() + entry.hook.size());
}

std::uint64_t entry_cost(const domain::MemoryIndexItem& entry) {
  return cost_of(entry.title.size() + entry.hook.size());
}

std::size_t count_within_budget(std::span<const MemoryIndexEntry> entries, std::uint64_t budget) {
  return count_fitting(entries, budget);
}

std::size_t count_within_budget(const domain::MemoryIndex& index, std::uint64_t budget) {
  return count_fitting(index, budget);
}

std::vector<MemoryIndexEntry> select_within_budget(std::span<const MemoryIndexEntry> entries,
                                                   std::uint64_t budget) {
  const std::size_t n = count_within_budget(entries, budget);
  return {entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n)};
}

NaiveMemoryRecall::NaiveMemoryRecall(std::shared_ptr<domain::MemoryStore> store)
    : store_(std::move(store)) {}

Result<domain::MemoryIndex, MemoryError> NaiveMemoryRecall::recall(
    const domain::ProjectPath& root, const domain::RecallQuery& query) {
  if (query.token_budget == 0) return domain::MemoryIndex();
  domain::MemoryIndex index = KAVO_TRY(store_->read_index(root));
  index.truncate(count_within_budget(index, query.token_budget));
  return index;
}

AdaptiveMemoryRecall::AdaptiveMemoryRecall(std::shared_ptr<domain::MemoryRecall> naive,
                                           std::shared_ptr<domain::MemoryRecall> vector,
                                           std::shared_ptr<domain::MemoryStore> store,
                                           domain::EmbedderStrategy strategy)
    : naive_(std::move(naive)),
      vector_(std::move(vector)),
      store_(std::move(store)),
      strategy_(strategy) {}

Result<domain::MemoryIndex, MemoryError> AdaptiveMemoryRecall::recall(
    const domain::ProjectPath& root, const domain::RecallQuery& query) {
  if (query.token_budget == 0) return domain::MemoryIndex();
  const domain::MemoryIndex index = KAVO_TRY(store_->read_index(root));
  std::uint64_t total = 0;
  for (const domain::MemoryIndexItem& e : index) total += entry_cost(e);
  if (total <= query.token_budget || strategy_ == domain::EmbedderStrategy::None)
    return naive_->recall(root, query);
  if (auto ranked = vector_->recall(root, query)) return ranked;
  return naive_->recall(root, query);
}

}  // namespace kavo::infrastructure::store::memory
