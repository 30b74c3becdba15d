#include "domain/work/live_state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

AgentId live_agent(int n) {
  Uuid::Bytes b{};
  b[15] = static_cast<std::uint8_t>(n);
  return AgentId::from_uuid(Uuid(b));
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(BoundText, MixesAByteRefusalWithACharacterCut) {
  const std::string e = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    std::string result;  // the kept text, or the refusal
  };
  const Case cases[] = {
      {repeat("a", 160), repeat("a", 160)},
      {repeat("a", 161), repeat("a", 160)},
      {repeat(e, 100), repeat(e, 100)},
      {repeat(e, 161), repeat(e, 160)},
      {repeat("a", 2048), repeat("a", 160)},
      {repeat("a", 2049),
       "invariant violated: live-state field `intent` exceeds the max size of 2048 bytes (2049 "
       "bytes)"},
      {repeat(e, 700),
       "invariant violated: live-state field `intent` exceeds the max size of 2048 bytes (2100 "
       "bytes)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto r = bound_text("intent", c.text);
    EXPECT_EQ(r ? *r : r.error().message(), c.result) << c.text.size();
  }
}

TEST(LiveEntry, BoundsIntentBeforeProgress) {
  const std::string too_long(3000, 'x');
  const auto both =
      LiveEntry::create(live_agent(1), {}, too_long, WorkStatus::Idle, too_long, {}, 1);
  EXPECT_EQ(both.error().message(),
            "invariant violated: live-state field `intent` exceeds the max size of 2048 bytes "
            "(3000 bytes)");
  const auto progress = LiveEntry::create(live_agent(1), {}, "", WorkStatus::Idle, too_long, {}, 1);
  EXPECT_NE(progress.error().message().find("`progress`"), std::string::npos);
  const auto ok =
      LiveEntry::create(live_agent(1), {}, " i ", WorkStatus::Done, std::nullopt, {}, 7);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->intent, " i ");
  EXPECT_EQ(json::write_compact(*ok),
            R"({"agentId":"00000000-0000-0000-0000-000000000001","ticket":null,"intent":" i ",)"
            R"("status":"done","progress":null,"lastDelegation":null,"updatedAtMs":7})");
}

TEST(WorkStatus, ParseIsLenientAndTheReaderIsNot) {
  struct Case {
    std::string text;
    std::optional<WorkStatus> parsed;
  };
  const Case cases[] = {
      {"  Working\n", WorkStatus::Working},
      {"DONE", WorkStatus::Done},
      {"\xE2\x80\x83idle", WorkStatus::Idle},
      {"", std::nullopt},
      {"work", std::nullopt},
      {"in progress", std::nullopt},
      {"idle.", std::nullopt},
      {"\xC4\xB0"
       "dle",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_work_status(c.text), c.parsed) << c.text;
  EXPECT_FALSE(json::read<LiveState>(
      R"({"entries":[{"agentId":"00000000-0000-0000-0000-000000000001","intent":"","status":"Working","updatedAtMs":1}]})"));
  EXPECT_FALSE(json::read<LiveState>(R"({"other":[]})"));
  const auto read = json::read<LiveState>(
      R"({"x":1,"entries":[{"agentId":"00000000-0000-0000-0000-000000000001","intent":"","status":"waiting","updatedAtMs":1,"progress":null}]})");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 1u);
  EXPECT_FALSE(read->entries[0].progress);
}

LiveEntry entry(int agent_n, std::uint64_t at, WorkStatus s = WorkStatus::Working) {
  return LiveEntry{live_agent(agent_n), TicketId{}, "i" + std::to_string(agent_n), s, "p",
                   TicketId{},     at};
}

std::vector<std::uint64_t> times(const LiveState& s) {
  std::vector<std::uint64_t> out;
  for (const auto& e : s.entries) out.push_back(e.updated_at_ms);
  return out;
}

TEST(LiveState, UpsertReplacesInPlaceOrAppends) {
  LiveState s{{entry(1, 1), entry(2, 2)}};
  LiveEntry replacement{live_agent(1),     std::nullopt, "new", WorkStatus::Idle,
                        std::nullopt, std::nullopt, 9};
  s.upsert(replacement);
  s.upsert(entry(3, 3));
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.entries[0], replacement);
  EXPECT_EQ(s.entries[2].agent_id, live_agent(3));
}

TEST(LiveState, Prune) {
  struct Case {
    std::vector<std::uint64_t> stamps;
    std::uint64_t now, max_age, max_entries;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {{10, 30, 20}, 30, 100, 2, {30, 20}},  {{10, 30, 20}, 30, 100, 3, {10, 30, 20}},
      {{10, 30, 20}, 30, 100, 0, {}},        {{0}, 21600000, 21600000, 64, {0}},
      {{0}, 21600001, 21600000, 64, {}},     {{500}, 100, 0, 64, {500}},
      {{5, 7, 5, 7}, 10, 100, 3, {7, 7, 5}},
  };
  for (const Case& c : cases) {
    LiveState s;
    for (std::size_t i = 0; i < c.stamps.size(); ++i)
      s.entries.push_back(entry(static_cast<int>(i), c.stamps[i]));
    const LiveState before = s;
    s.prune(c.now, c.max_age, c.max_entries);
    EXPECT_EQ(times(s), c.kept);
    if (c.stamps.size() == 4) {
      // Stable: equal times keep their relative order.
      EXPECT_EQ(s.entries[0].agent_id, before.entries[1].agent_id);
      EXPECT_EQ(s.entries[1].agent_id, before.entries[3].agent_id);
    }
  }
}

TEST(LiveState, ReconcileOrphansAsksOnlyForActiveRows) {
  LiveState s{{entry(1, 1, WorkStatus::Done), entry(2, 1, WorkStatus::Waiting),
               entry(3, 1, WorkStatus::Working), entry(4, 1, WorkStatus::Blocked)}};
  const LiveState before = s;
  std::vector<AgentId> asked;
  const auto out = s.reconcile_orphans(
      [&](const AgentId& a) {
        asked.push_back(a);
        return a == live_agent(3);
      },
      42);
  EXPECT_EQ(asked, (std::vector<AgentId>{live_agent(2), live_agent(3), live_agent(4)}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0],
            (LiveEntry{live_agent(2), std::nullopt, "i2", WorkStatus::Idle,
                       "(stale \xE2\x80\x94 session not running at restart)", std::nullopt, 42}));
  EXPECT_EQ(out[1].agent_id, live_agent(4));
  EXPECT_EQ(s, before);
  EXPECT_TRUE(LiveState{}.reconcile_orphans([](const AgentId&) { return false; }, 1).empty());
}

}  // namespace
}  // namespace kavo::domain
