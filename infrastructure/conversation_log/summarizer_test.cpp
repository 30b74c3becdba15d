#include "infrastructure/conversation_log/summarizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kavo::domain::ConversationId;
using kavo::domain::ConversationTurn;
using kavo::domain::Handoff;
using kavo::domain::HumanInput;
using kavo::domain::TurnId;
using kavo::domain::TurnRole;
using kavo::infrastructure::HeuristicHandoffSummarizer;

ConversationTurn turn(TurnRole role, std::string text) {
  return ConversationTurn{TurnId::new_random(), ConversationId{}, 1, HumanInput{}, role,
                          std::move(text)};
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(piece);
  return out;
}

std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i)
    out += fmt::format("{}- **Response:** r{}", i == from ? "" : "\n", i);
  return out;
}

// Counts are of characters: "é" is two bytes, one character.
TEST(HandoffSummarizerAdapter, Cuts) {
  struct Case {
    const char* name;
    std::optional<Handoff> previous;
    std::vector<ConversationTurn> turns;
    std::string summary;
    std::optional<std::string> objective;
  };
  std::vector<ConversationTurn> five;
  for (int i = 19; i <= 23; ++i) five.push_back(turn(TurnRole::Response, fmt::format("r{}", i)));
  const Case cases[] = {
      {"objective of 200 characters, line of 240 and an ellipsis",
       std::nullopt,
       {turn(TurnRole::Prompt, repeat("é", 241))},
       "**Objectif :** " + repeat("é", 200) + "\n\n- **Prompt:** " + repeat("é", 240) + "…",
       repeat("é", 200)},
      {"exactly 240 characters stay whole",
       std::nullopt,
       {turn(TurnRole::ToolActivity, repeat("é", 240))},
       "- **Tool:** " + repeat("é", 240),
       std::nullopt},
      {"18 previous lines and 5 new keep the newest 20, the objective kept",
       Handoff{"**Objectif :** keep\r\n\r\n" + numbered_lines(1, 18), "keep", TurnId::new_random()},
       five, "**Objectif :** keep\n\n" + numbered_lines(4, 23), "keep"},
      {"a previous hand-off without objective takes the new first prompt",
       Handoff{"hand edited\n- **Prompt:** a", std::nullopt, TurnId::new_random()},
       {turn(TurnRole::Prompt, "b\n\tc")},
       "**Objectif :** b c\n\n- **Prompt:** a\n- **Prompt:** b c",
       "b c"},
  };
  HeuristicHandoffSummarizer summarizer;
  for (const Case& c : cases) {
    const Handoff h = summarizer.fold(c.previous, c.turns);
    EXPECT_EQ(h.summary, c.summary) << c.name;
    EXPECT_EQ(h.objective, c.objective) << c.name;
    EXPECT_EQ(h.up_to, c.turns.back().id) << c.name;
  }
}

}  // namespace
