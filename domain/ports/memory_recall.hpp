// Chooses the memory notes that fit a query.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/memory_error.hpp"

namespace kavo::domain {

class MemoryIndex;

struct RecallQuery {
  std::string query;
  // The most tokens the recalled notes may take, by the recall's estimate.
  std::uint64_t token_budget = 0;

  friend bool operator==(const RecallQuery&, const RecallQuery&) = default;
};

class MemoryRecall {
 public:
  virtual ~MemoryRecall() = default;
  // Index entries chosen for the query, in the recall's order of
  // preference, within the token budget; a budget of 0 gives none without
  // reading anything.
  // (domain/memory/index.hpp)
  virtual Result<MemoryIndex, MemoryError> recall(const ProjectPath& root,
                                                  const RecallQuery& query) = 0;
};

}  // namespace kavo::domain
