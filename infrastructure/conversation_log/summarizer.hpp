// The hand-off summariser without a model call: the first prompt becomes
// the objective, each turn one bounded line, and only the newest lines
// stay. Holds no state and touches no file.
#pragma once

#include <optional>
#include <vector>

#include "domain/ports/handoff_summarizer.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::infrastructure {

class HeuristicHandoffSummarizer final : public domain::HandoffSummarizer {
 public:
  domain::Handoff fold(std::optional<domain::Handoff> previous,
                       const std::vector<domain::ConversationTurn>& turns) override;
};

}  // namespace kavo::infrastructure
