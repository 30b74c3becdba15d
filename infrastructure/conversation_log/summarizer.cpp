#include "infrastructure/conversation_log/summarizer.hpp"

#include "domain/work/handoff_summarizer.hpp"

namespace kavo::infrastructure {

domain::Handoff HeuristicHandoffSummarizer::fold(
    std::optional<domain::Handoff> previous, const std::vector<domain::ConversationTurn>& turns) {
  return domain::HeuristicHandoffSummarizer::fold(previous, turns);
}

}  // namespace kavo::infrastructure
