// Folds a conversation's turns into its hand-off summary.
//
// Safe from any thread; every operation returns at once.
#pragma once

#include <optional>
#include <vector>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

class HandoffSummarizer {
 public:
  virtual ~HandoffSummarizer() = default;
  // Folds the turns into the previous summary, or into a new one.
  virtual Handoff fold(std::optional<Handoff> previous,
                       const std::vector<ConversationTurn>& turns) = 0;
};

}  // namespace kavo::domain
