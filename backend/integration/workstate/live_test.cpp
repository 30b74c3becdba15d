#include "application/workstate/live.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_live_state_store.hpp"
#include "domain/testing/fake_clock.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::TicketId;
using domain::WorkStatus;

struct LiveState : ::testing::Test {
  std::shared_ptr<testing::FakeLiveStateStore> store =
      std::make_shared<testing::FakeLiveStateStore>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(50'000'000);
  UpdateLiveState update{{store, clock}};
  GetLiveStateLean lean{{store, clock}};
  AgentId agent = AgentId::new_random();
};

TEST_F(LiveState, TextsAreBoundedOrRefused) {
  struct Case {
    std::string intent;
    std::optional<std::string> progress;
    std::string error;  // empty: accepted
    std::string stored_intent;
  };
  const std::string e160(160, 'e'), accented(161 * 2, 'x');
  std::string u161;
  for (int i = 0; i < 161; ++i) u161 += "\xC3\xA9";
  std::string u160;
  for (int i = 0; i < 160; ++i) u160 += "\xC3\xA9";
  const Case cases[] = {
      {e160, std::nullopt, "", e160},
      {e160 + "f", std::nullopt, "", e160},
      {u161, std::nullopt, "", u160},
      {std::string(2048, 'a'), std::nullopt, "", std::string(160, 'a')},
      {std::string(2049, 'a'), std::nullopt,
       "invalid input: invariant violated: live-state field `intent` exceeds the max size of 2048 "
       "bytes (2049 bytes)",
       ""},
      {std::string(3000, 'a'), std::string(3000, 'b'),
       "invalid input: invariant violated: live-state field `intent` exceeds the max size of 2048 "
       "bytes (3000 bytes)",
       ""},
      {"x", std::string(2049, 'b'),
       "invalid input: invariant violated: live-state field `progress` exceeds the max size of "
       "2048 bytes (2049 bytes)",
       ""},
  };
  for (const auto& c : cases) {
    auto r = update.execute(agent, c.intent, WorkStatus::Working, std::nullopt, c.progress,
                            std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(store->state().entries.at(0).intent, c.stored_intent);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(store->writes(), 4);
}

TEST_F(LiveState, UpdateReplacesInPlaceAndClearsOmittedFields) {
  const AgentId other = AgentId::new_random();
  const TicketId ticket = TicketId::new_random();
  ASSERT_TRUE(update.execute(agent, "a", WorkStatus::Working, ticket, "", std::nullopt));
  ASSERT_TRUE(
      update.execute(other, "b", WorkStatus::Idle, std::nullopt, std::nullopt, std::nullopt));
  clock->advance(5);
  ASSERT_TRUE(update.execute(agent, "c", WorkStatus::Done, std::nullopt, std::nullopt, ticket));
  const auto entries = store->state().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].agent_id, agent);
  EXPECT_EQ(entries[0].intent, "c");
  EXPECT_EQ(entries[0].ticket, std::nullopt);
  EXPECT_EQ(entries[0].progress, std::nullopt);
  EXPECT_EQ(entries[0].last_delegation, ticket);
  EXPECT_EQ(entries[0].updated_at_ms, 50'000'005u);

  clock->set(-5);
  ASSERT_TRUE(update.execute(other, "d", WorkStatus::Idle, std::nullopt, "", std::nullopt));
  EXPECT_EQ(store->state().entries[1].updated_at_ms, 0u);
  EXPECT_EQ(store->state().entries[1].progress, "");
}

TEST_F(LiveState, LeanReadPrunesByAgeAndCount) {
  domain::LiveState s;
  const std::uint64_t now = 50'000'000;
  auto entry = [&](std::uint64_t at) {
    return *domain::LiveEntry::create(AgentId::new_random(), std::nullopt, "i", WorkStatus::Working,
                                      "p", std::nullopt, at);
  };
  s.entries = {entry(now - 21'600'000), entry(now - 21'600'001), entry(now + 10)};
  store->set_state(s);
  auto out = lean.execute();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].agent_id, s.entries[0].agent_id);
  EXPECT_EQ((*out)[1].agent_id, s.entries[2].agent_id);

  domain::LiveState many;
  for (int i = 0; i < 65; ++i) many.entries.push_back(entry(now - 1000 + i));
  store->set_state(many);
  out = lean.execute();
  ASSERT_EQ(out->size(), 64u);
  EXPECT_EQ(out->front().agent_id, many.entries[64].agent_id);
  EXPECT_EQ(out->back().agent_id, many.entries[1].agent_id);

  store->fail_prune = domain::StoreError::Io{"eio"};
  EXPECT_EQ(lean.execute().error().message(), "store error: store io failed: eio");
  store->fail_load = domain::StoreError::Serialization{"eof"};
  EXPECT_EQ(lean.execute().error().message(), "store error: serialization failed: eof");
}

TEST(LiveStateOnDisk, UpdateThenLeanRead) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(dir.path());
  auto clock = std::make_shared<domain::testing::FakeClock>(1000);
  auto first = GetLiveStateLean({store, clock}).execute();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(infrastructure::testing::exists(dir / ".kavoi/live-state.json"));
  const AgentId agent = AgentId::new_random();
  ASSERT_TRUE(
      UpdateLiveState({store, clock})
          .execute(agent, "build", WorkStatus::Working, std::nullopt, "half", std::nullopt));
  auto out = GetLiveStateLean({store, clock}).execute();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            (LeanLiveState{{agent, std::nullopt, "build", WorkStatus::Working, std::nullopt}}));
}

}  // namespace
}  // namespace kavo::application
