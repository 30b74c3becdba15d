#include "application/testing/fake_memory_recall.hpp"

namespace kavo::application::testing {

Result<domain::MemoryIndex, domain::MemoryError> FakeMemoryRecall::recall(
    const domain::ProjectPath&, const domain::RecallQuery& query) {
  std::lock_guard lock(mutex_);
  queries_.push_back(query);
  if (fail) return std::unexpected(*fail);
  return domain::MemoryIndex::of(entries);
}

std::vector<domain::RecallQuery> FakeMemoryRecall::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace kavo::application::testing
