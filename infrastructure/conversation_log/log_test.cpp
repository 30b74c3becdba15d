#include "infrastructure/conversation_log/log.hpp"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::AgentId;
using kavo::domain::AgentInput;
using kavo::domain::ConversationId;
using kavo::domain::ConversationTurn;
using kavo::domain::HumanInput;
using kavo::domain::PageCursor;
using kavo::domain::PageDirection;
using kavo::domain::TurnId;
using kavo::domain::TurnRole;
using kavo::infrastructure::FsConversationLog;
using kavo::infrastructure::parse_archive_index;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::names_in;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

Uuid uuid(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }
TurnId tid(int n) { return TurnId::from_uuid(uuid(n)); }
const ConversationId kLogConv =
    ConversationId::from_uuid(*Uuid::parse("6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b"));

ConversationTurn turn(int n, std::string text = "") {
  return {tid(n),
          kLogConv,
          1000u + static_cast<unsigned>(n),
          HumanInput{},
          TurnRole::Prompt,
          text.empty() ? fmt::format("t{}", n) : text};
}

std::string line(int n) { return kavo::json::write_compact(turn(n)) + "\n"; }

std::string lines(int from, int to) {
  std::string out;
  for (int n = from; n <= to; ++n) out += line(n);
  return out;
}

// The turn numbers of a list (the last field of their ids).
std::vector<int> numbers(const std::vector<ConversationTurn>& turns) {
  std::vector<int> out;
  for (const auto& t : turns) out.push_back(std::stoi(t.id.to_string().substr(24)));
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

class ConversationLogTest : public testing::Test {
 protected:
  std::string dir() const { return tmp.path() + "/.kavoi/conversations/" + kLogConv.to_string(); }
  std::string live() const { return dir() + "/log.jsonl"; }
  std::string segment(int n) const { return dir() + fmt::format("/log.{}.jsonl", n); }

  TempDir tmp;
  FsConversationLog store{tmp.path()};
};

TEST_F(ConversationLogTest, AppendWritesOneCompactLinePerTurn) {
  ASSERT_TRUE(store.append(kLogConv, turn(1)));
  ConversationTurn reply{tid(2),
                         kLogConv,
                         1700000000123,
                         AgentInput{AgentId::from_uuid(uuid(9))},
                         TurnRole::ToolActivity,
                         "ça \"marche\"\n"};
  auto appended = store.append(kLogConv, reply);
  ASSERT_TRUE(appended) << appended.error().message();
  EXPECT_EQ(slurp(live()),
            "{\"id\":\"00000000-0000-4000-8000-000000000001\","
            "\"conversation\":\"6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b\",\"atMs\":1001,"
            "\"source\":{\"kind\":\"human\"},\"role\":\"prompt\",\"text\":\"t1\"}\n"
            "{\"id\":\"00000000-0000-4000-8000-000000000002\","
            "\"conversation\":\"6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b\",\"atMs\":1700000000123,"
            "\"source\":{\"kind\":\"agent\",\"agentId\":\"00000000-0000-4000-8000-000000000009\"},"
            "\"role\":\"toolActivity\",\"text\":\"ça \\\"marche\\\"\\n\"}\n");
  EXPECT_EQ(store.read(kLogConv, std::nullopt).value(), (std::vector{turn(1), reply}));
}

TEST_F(ConversationLogTest, ReadsOfAnUnknownConversationAreEmptyAndCreateNothing) {
  EXPECT_TRUE(store.read(kLogConv, std::nullopt).value().empty());
  EXPECT_TRUE(store.last(kLogConv, 5).value().empty());
  EXPECT_EQ(store.stats(kLogConv).value(), (kavo::domain::ConversationStats{0, 0}));
  EXPECT_TRUE(store.page(kLogConv, {}, 10).value().turns.empty());
  EXPECT_FALSE(exists(tmp.path() + "/.kavoi"));
}

TEST_F(ConversationLogTest, ReadersSkipWhatIsNotATurn) {
  const std::string good = kavo::json::write_compact(turn(1));
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> texts;
  } cases[] = {
      {"blank lines", "\n  \n" + line(1) + "\t\n\n" + line(2), {"t1", "t2"}},
      {"crlf", good + "\r\n" + good + "\r\n", {"t1", "t1"}},
      {"torn last line", line(1) + line(2).substr(0, 40), {"t1"}},
      {"last line without line feed", line(1) + good, {"t1", "t1"}},
      {"extra key",
       R"({"zz":1,"id":"00000000-0000-4000-8000-000000000001",)"
       R"("conversation":"6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b","atMs":5,)"
       R"("source":{"kind":"human"},"role":"response","text":"x"})"
       "\n",
       {"x"}},
      {"missing atMs",
       R"({"id":"00000000-0000-4000-8000-000000000001",)"
       R"("conversation":"6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b",)"
       R"("source":{"kind":"human"},"role":"prompt","text":"x"})"
       "\n" +
           line(2),
       {"t2"}},
      {"unknown role", line(1).replace(line(1).find("prompt"), 6, "system") + line(2), {"t2"}},
      {"malformed uuid", line(1).replace(8, 4, "zzzz") + line(2), {"t2"}},
      {"invalid utf-8",
       line(1).replace(line(1).find("t1"), 2,
                       "a\xff\xfe"
                       "b"),
       {"a\uFFFD\uFFFDb"}},
  };
  for (const auto& c : cases) {
    spit(live(), c.file);
    std::vector<std::string> texts;
    const auto turns = store.read(kLogConv, std::nullopt).value();
    for (const auto& t : turns) texts.push_back(t.text);
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(store.stats(kLogConv).value().turns, c.texts.size()) << c.name;
  }
}

TEST_F(ConversationLogTest, ReadAfterAndLast) {
  spit(live(), lines(1, 5));
  EXPECT_EQ(numbers(store.read(kLogConv, tid(2)).value()), (std::vector{3, 4, 5}));
  EXPECT_TRUE(store.read(kLogConv, tid(5)).value().empty());
  EXPECT_TRUE(store.read(kLogConv, tid(99)).value().empty());
  EXPECT_EQ(numbers(store.last(kLogConv, 2).value()), (std::vector{4, 5}));
  EXPECT_EQ(numbers(store.last(kLogConv, 50).value()), range(1, 5));
  EXPECT_TRUE(store.last(kLogConv, 0).value().empty());
}

TEST_F(ConversationLogTest, AppendAfterATornLineEndsItFirst) {
  const std::string torn = line(1).substr(0, 30);
  spit(live(), line(1) + torn);
  ASSERT_TRUE(store.append(kLogConv, turn(2)));
  EXPECT_EQ(slurp(live()), line(1) + torn + "\n" + line(2));
  EXPECT_EQ(numbers(store.read(kLogConv, std::nullopt).value()), (std::vector{1, 2}));
}

TEST_F(ConversationLogTest, AppendsFromManyStoresNeverInterleave) {
  constexpr int kPerThread = 40;
  const std::string big(20000, 'x');  // lines of several pages each
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      FsConversationLog own(tmp.path());
      for (int i = 0; i < kPerThread; ++i)
        ASSERT_TRUE(own.append(kLogConv, turn(t * 1000 + i, big)));
    });
  for (auto& th : threads) th.join();
  const auto turns = store.read(kLogConv, std::nullopt).value();
  EXPECT_EQ(turns.size(), 4u * kPerThread);
  EXPECT_EQ(store.stats(kLogConv).value().bytes, slurp(live()).size());
}

TEST_F(ConversationLogTest, StatsCountsReadableTurnsAndAllBytes) {
  const std::string file = lines(1, 3) + line(4).substr(0, 25);
  spit(live(), file);
  EXPECT_EQ(store.stats(kLogConv).value(), (kavo::domain::ConversationStats{3, file.size()}));
}

TEST_F(ConversationLogTest, RotateMovesTheTurnsBeforeUpToIntoANewSegment) {
  spit(live(), lines(1, 5));
  ASSERT_TRUE(store.rotate(kLogConv, tid(3)));
  EXPECT_EQ(slurp(segment(1)), lines(1, 2));
  EXPECT_EQ(slurp(live()), lines(3, 5));
  ASSERT_TRUE(store.rotate(kLogConv, tid(5)));
  EXPECT_EQ(slurp(segment(2)), lines(3, 4));
  EXPECT_EQ(slurp(live()), line(5));
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{".log.jsonl.lock", "log.1.jsonl", "log.2.jsonl", "log.jsonl"}));
}

TEST_F(ConversationLogTest, RotateDropsUnreadableLinesAndUnknownKeys) {
  std::string extra = line(2);
  extra.insert(1, "\"note\":true,");
  spit(live(), line(1) + "garbage\n" + extra + line(3));
  ASSERT_TRUE(store.rotate(kLogConv, tid(3)));
  EXPECT_EQ(slurp(segment(1)), lines(1, 2));
  EXPECT_EQ(slurp(live()), line(3));
}

TEST_F(ConversationLogTest, RotateWithoutAnythingToMoveChangesNoFile) {
  const std::string file = lines(1, 3) + "torn";
  spit(live(), file);
  ASSERT_TRUE(store.rotate(kLogConv, tid(1)));
  ASSERT_TRUE(store.rotate(kLogConv, tid(42)));
  ASSERT_TRUE(store.rotate(ConversationId::from_uuid(uuid(77)), tid(1)));
  EXPECT_EQ(slurp(live()), file);
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{".log.jsonl.lock", "log.jsonl"}));
}

TEST_F(ConversationLogTest, RotationKeepsTwentySegments) {
  struct Case {
    std::vector<std::string> present;
    std::string written;
    std::vector<std::string> gone;
    std::size_t segments;
  } cases[] = {
      {{"log.5.jsonl", "log.9.jsonl"}, "log.10.jsonl", {}, 3},
      {{"log.01.jsonl", "log.+7.jsonl", "log.0.jsonl"}, "log.8.jsonl", {}, 3},
      {{}, "log.21.jsonl", {"log.1.jsonl"}, 20},
  };
  for (int n = 1; n <= 20; ++n) cases[2].present.push_back(fmt::format("log.{}.jsonl", n));
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir());
    for (const auto& name : c.present) spit(dir() + "/" + name, line(100));
    spit(live(), lines(1, 3));
    ASSERT_TRUE(store.rotate(kLogConv, tid(2))) << c.written;
    EXPECT_EQ(slurp(dir() + "/" + c.written), line(1)) << c.written;
    for (const auto& name : c.gone) EXPECT_FALSE(exists(dir() + "/" + name)) << name;
    EXPECT_EQ(store.archive_indices(kLogConv).value().size(), c.segments) << c.written;
  }
}

TEST(ArchiveIndex, NamesOfSegments) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> index;
  } cases[] = {
      {"log.1.jsonl", 1},
      {"log.42.jsonl", 42},
      {"log.01.jsonl", 1},
      {"log.+7.jsonl", 7},
      {"log.18446744073709551615.jsonl", 18446744073709551615u},
      {"log.18446744073709551616.jsonl", std::nullopt},
      {"log.jsonl", std::nullopt},
      {"log..jsonl", std::nullopt},
      {"log.0.jsonl", std::nullopt},
      {"log.-1.jsonl", std::nullopt},
      {"log.+.jsonl", std::nullopt},
      {"log.++1.jsonl", std::nullopt},
      {"log. 1.jsonl", std::nullopt},
      {"log.3.jsonl.tmp", std::nullopt},
      {".log.3.jsonl.5f2a.tmp", std::nullopt},
      {"providers.json", std::nullopt},
      {"handoff.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_archive_index(c.name), c.index) << c.name;
}

class ConversationPageTest : public ConversationLogTest {
 protected:
  // 120 turns: two segments of 40 and a live log of 40.
  void SetUp() override {
    spit(segment(1), lines(1, 40));
    spit(segment(2), lines(41, 80));
    spit(live(), lines(81, 120));
  }
};

TEST_F(ConversationPageTest, PagesAcrossSegmentsAndLiveLog) {
  struct Case {
    std::optional<int> anchor;
    PageDirection direction;
    std::size_t limit;
    std::vector<int> turns;
    bool has_more;
    std::optional<int> next;
  } cases[] = {
      {std::nullopt, PageDirection::Backward, 50, range(71, 120), true, 71},
      {71, PageDirection::Backward, 50, range(21, 70), true, 21},
      {21, PageDirection::Backward, 50, range(1, 20), false, std::nullopt},
      {1, PageDirection::Backward, 50, {}, false, std::nullopt},
      {std::nullopt, PageDirection::Forward, 50, range(1, 50), true, 50},
      {50, PageDirection::Forward, 50, range(51, 100), true, 100},
      {100, PageDirection::Forward, 50, range(101, 120), false, std::nullopt},
      {69, PageDirection::Forward, 51, range(70, 120), false, std::nullopt},
      {120, PageDirection::Forward, 50, {}, false, std::nullopt},
      {999, PageDirection::Backward, 50, {}, false, std::nullopt},
      {999, PageDirection::Forward, 50, {}, false, std::nullopt},
      {std::nullopt, PageDirection::Backward, 0, range(71, 120), true, 71},
      {std::nullopt, PageDirection::Forward, 120, range(1, 120), false, std::nullopt},
      {std::nullopt, PageDirection::Backward, 1000, range(1, 120), false, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string name =
        fmt::format("anchor {} {} limit {}", c.anchor.value_or(0),
                    c.direction == PageDirection::Backward ? "back" : "fwd", c.limit);
    PageCursor cursor{c.anchor ? std::optional(tid(*c.anchor)) : std::nullopt, c.direction};
    const auto page = store.page(kLogConv, cursor, c.limit).value();
    EXPECT_EQ(numbers(page.turns), c.turns) << name;
    EXPECT_EQ(page.has_more, c.has_more) << name;
    std::optional<PageCursor> next;
    if (c.next) next = PageCursor{tid(*c.next), c.direction};
    EXPECT_EQ(page.next, next) << name;
  }
}

TEST_F(ConversationPageTest, LimitIsCappedAt200) {
  spit(live(), lines(81, 300));
  const auto page = store.page(kLogConv, {}, 1000).value();
  EXPECT_EQ(numbers(page.turns), range(101, 300));
  EXPECT_TRUE(page.has_more);
}

TEST_F(ConversationPageTest, ATurnCopiedByAnInterruptedRotationShowsOnce) {
  spit(live(), lines(75, 120));  // 75..80 are in segment 2 as well
  const auto page = store.page(kLogConv, {std::nullopt, PageDirection::Forward}, 200).value();
  EXPECT_EQ(numbers(page.turns), range(1, 120));
  const auto back = store.page(kLogConv, {tid(82), PageDirection::Backward}, 5).value();
  EXPECT_EQ(numbers(back.turns), range(77, 81));
}

}  // namespace
