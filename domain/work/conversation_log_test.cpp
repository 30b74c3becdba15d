#include "domain/work/conversation_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/work/handoff_summarizer.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

TEST(ClampPageLimit, Table) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 50}, {1, 1}, {199, 199}, {200, 200}, {1000, 200}};
  for (const auto& [in, out] : cases) EXPECT_EQ(clamp_page_limit(in), out) << in;
}

std::string bounded(const std::string& summary, std::size_t max) {
  return bound_handoff_summary(Handoff{summary, std::nullopt, TurnId{}}, max).summary;
}

TEST(BoundHandoffSummary, KeepsHeadAndNewestFieldLines) {
  const std::string fields = "- **a:** 0123456789\n- **b:** 0123456789\n- **c:** 0123456789";
  const std::string label18 = "- **abcdefghij:** ";  // 18 characters
  struct Case {
    std::string summary;
    std::size_t max;
    std::string result;
  };
  const Case cases[] = {
      {std::string(4096, 'x'), 4096, std::string(4096, 'x')},
      {std::string(4097, 'x'), 4096, std::string(4096, 'x')},
      {"Head\r\n\r\n" + fields, 200, "Head\r\n\r\n" + fields},
      {"Head\n\n" + fields, 40, "Head\n\n- **c:** 0123456789"},
      {"Head\n\n" + fields, 20, "Head\n\n- **c:** 01234"},
      {"Head\n\n" + fields, 44, "Head\n\n- **c:** 0123456789"},
      {"Head\n\n" + fields, 45, "Head\n\n- **b:** 0123456789\n- **c:** 0123456789"},
      {"- **" + std::string(34, 'x'), 10, "- **xxxxxx"},
      {label18 + "value", 5, "- **a"},
      {"Head\n  \n\t\n- **a:** 1\ntext between\n- **b:** 2" + std::string(60, '.'), 30,
       "Head\n\n- **b:** 2" + std::string(14, '.')},
      {"Head\r\n\r\n- **a:** 1\r\n- **b:** 2\r\n" + std::string(40, '.'), 27,
       "Head\n\n- **a:** 1\n- **b:** 2"},
      {"only a head\nof two lines that is long", 8, "only a h"},
      // Characters, not bytes: a cut never splits one.
      {std::string("\xC3\xA9\xC3\xA9\xC3\xA9"), 2, "\xC3\xA9\xC3\xA9"},
      {"H\xC3\xA9\n\n- **c:** \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 15,
       "H\xC3\xA9\n\n- **c:** \xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded(c.summary, c.max), c.result) << c.summary;
}

TEST(BoundHandoffSummary, ChangesOnlyTheSummary) {
  const TurnId id = TurnId::new_random();
  const Handoff h = bound_handoff_summary(Handoff{std::string(50, 'x'), "goal", id}, 10);
  EXPECT_EQ(h, (Handoff{std::string(10, 'x'), "goal", id}));
}

ConversationTurn turn(TurnRole role, std::string text) {
  return ConversationTurn{TurnId::new_random(), ConversationId{}, 1, HumanInput{}, role,
                          std::move(text)};
}

TEST(HeuristicHandoffSummarizer, Fold) {
  EXPECT_EQ(HeuristicHandoffSummarizer::fold(std::nullopt, {}),
            (Handoff{"", std::nullopt, TurnId{}}));
  const Handoff previous{"**Objectif :** old\n\nstray\n- **Tool:** t\n- **", "old",
                         TurnId::new_random()};
  EXPECT_EQ(HeuristicHandoffSummarizer::fold(previous, {}), previous);

  const std::vector<ConversationTurn> first = {turn(TurnRole::Response, "early"),
                                               turn(TurnRole::Prompt, " do\n the\tthing  "),
                                               turn(TurnRole::ToolActivity, "ran\r\nls")};
  const Handoff h1 = HeuristicHandoffSummarizer::fold(std::nullopt, first);
  EXPECT_EQ(h1.summary,
            "**Objectif :** do the thing\n\n- **Response:** early\n- **Prompt:** do the thing\n- "
            "**Tool:** ran ls");
  EXPECT_EQ(h1.objective, "do the thing");
  EXPECT_EQ(h1.up_to, first.back().id);

  // The previous objective stays; only its field lines carry over.
  const Handoff h2 = HeuristicHandoffSummarizer::fold(previous, {{turn(TurnRole::Prompt, "new")}});
  EXPECT_EQ(h2.summary, "**Objectif :** old\n\n- **Tool:** t\n- **\n- **Prompt:** new");

  const std::string long_text(241, 'y');
  const Handoff h3 = HeuristicHandoffSummarizer::fold(
      std::nullopt, {{turn(TurnRole::Prompt, "  \n "), turn(TurnRole::Response, long_text)}});
  EXPECT_FALSE(h3.objective);
  EXPECT_EQ(h3.summary,
            "- **Prompt:** \n- **Response:** " + std::string(240, 'y') + "\xE2\x80\xA6");

  std::vector<ConversationTurn> many;
  for (int i = 0; i < 25; ++i) many.push_back(turn(TurnRole::Response, std::to_string(i)));
  const Handoff h4 = HeuristicHandoffSummarizer::fold(std::nullopt, many);
  EXPECT_FALSE(h4.objective);
  EXPECT_TRUE(h4.summary.starts_with("- **Response:** 5\n"));
  EXPECT_TRUE(h4.summary.ends_with("\n- **Response:** 24"));

  const Handoff h5 = HeuristicHandoffSummarizer::fold(
      std::nullopt, {{turn(TurnRole::Prompt, std::string(300, 'o'))}});
  EXPECT_EQ(h5.objective, std::string(200, 'o'));
}

TEST(ConversationTurnJson, OneCompactLine) {
  ConversationTurn t{
      TurnId::from_uuid(*Uuid::parse("00000000-0000-0000-0000-000000000001")),
      ConversationId::from_uuid(*Uuid::parse("00000000-0000-0000-0000-000000000002")),
      5,
      HumanInput{},
      TurnRole::ToolActivity,
      "a\nb"};
  const std::string line =
      R"({"id":"00000000-0000-0000-0000-000000000001","conversation":"00000000-0000-0000-0000-000000000002",)"
      R"("atMs":5,"source":{"kind":"human"},"role":"toolActivity","text":"a\nb"})";
  EXPECT_EQ(json::write_compact(t), line);
  EXPECT_EQ(json::read<ConversationTurn>(line), t);
  std::string capital = line;
  capital.replace(capital.find("toolActivity"), 1, "T");
  EXPECT_FALSE(json::read<ConversationTurn>(capital));
  EXPECT_FALSE(json::read<ConversationTurn>(
      R"({"id":"00000000-0000-0000-0000-000000000001","conversation":"00000000-0000-0000-0000-000000000002","atMs":5,"role":"prompt","text":""})"));
}

}  // namespace
}  // namespace kavo::domain
