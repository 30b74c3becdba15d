// Folds new conversation turns into a hand-off without a model: the first
// prompt becomes the objective, and each turn one "- **Label:** text" line.
#pragma once

#include <optional>
#include <span>

#include "domain/work/conversation_log.hpp"

namespace kavo::domain {

struct HeuristicHandoffSummarizer {
  static inline constexpr std::size_t kObjectiveMaxChars = 200;
  static inline constexpr std::size_t kFieldValueMaxChars = 240;
  static inline constexpr std::size_t kMaxFieldLines = 20;

  // Cannot fail. The caller bounds the result with `bound_handoff_summary`.
  static Handoff fold(const std::optional<Handoff>& previous,
                      std::span<const ConversationTurn> turns);
};

}  // namespace kavo::domain
