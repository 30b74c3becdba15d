#include "infrastructure/store/memory/recall.hpp"

#include <utility>

#include "domain/ports/memory_store.hpp"

namespace kavo::infrastructure::store::memory {

using domain::MemoryError;
using domain::MemoryIndexEntry;

std::uint64_t entry_cost(const MemoryIndexEntry& entry) {
  return (entry.title.size() + entry.hook.size() + 3) / 4;
}

std::size_t count_within_budget(std::span<const MemoryIndexEntry> entries, std::uint64_t budget) {
  std::uint64_t total = 0;
  std::size_t n = 0;
  for (; n < entries.size(); ++n) {
    total += entry_cost(entries[n]);
    if (total > budget) break;
  }
  return n;
}

std::vector<MemoryIndexEntry> select_within_budget(std::span<const MemoryIndexEntry> entries,
                                                   std::uint64_t budget) {
  const std::size_t n = count_within_budget(entries, budget);
  return {entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n)};
}

NaiveMemoryRecall::NaiveMemoryRecall(std::shared_ptr<domain::MemoryStore> store)
    : store_(std::move(store)) {}

Result<std::vector<MemoryIndexEntry>, MemoryError> NaiveMemoryRecall::recall(
    const domain::ProjectPath& root, const domain::RecallQuery& query) {
  if (query.token_budget == 0) return std::vector<MemoryIndexEntry>{};
  auto entries = KAVO_TRY(store_->read_index(root));
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(
                    count_within_budget(entries, query.token_budget)),
                entries.end());
  return entries;
}

AdaptiveMemoryRecall::AdaptiveMemoryRecall(std::shared_ptr<domain::MemoryRecall> naive,
                                           std::shared_ptr<domain::MemoryRecall> vector,
                                           std::shared_ptr<domain::MemoryStore> store,
                                           domain::EmbedderStrategy strategy)
    : naive_(std::move(naive)),
      vector_(std::move(vector)),
      store_(std::move(store)),
      strategy_(strategy) {}

Result<std::vector<MemoryIndexEntry>, MemoryError> AdaptiveMemoryRecall::recall(
    const domain::ProjectPath& root, const domain::RecallQuery& query) {
  if (query.token_budget == 0) return std::vector<MemoryIndexEntry>{};
  const auto entries = KAVO_TRY(store_->read_index(root));
  std::uint64_t total = 0;
  for (const MemoryIndexEntry& e : entries) total += entry_cost(e);
  if (total <= query.token_budget || strategy_ == domain::EmbedderStrategy::None)
    return naive_->recall(root, query);
  if (auto ranked = vector_->recall(root, query)) return ranked;
  return naive_->recall(root, query);
}

}  // namespace kavo::infrastructure::store::memory
