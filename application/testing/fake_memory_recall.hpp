// Memory recall over entries the test sets. Safe from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

class FakeMemoryRecall final : public domain::MemoryRecall {
 public:
  Result<domain::MemoryIndex, domain::MemoryError> recall(
      const domain::ProjectPath&, const domain::RecallQuery& query) override;

  std::vector<domain::MemoryIndexEntry> entries;
  std::optional<domain::MemoryError> fail;
  std::vector<domain::RecallQuery> queries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::RecallQuery> queries_;
};

}  // namespace kavo::application::testing
