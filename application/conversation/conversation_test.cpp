#include <gtest/gtest.h>

#include "application/conversation/paginate.hpp"
#include "application/conversation/rotate.hpp"
#include "application/testing/fake_archive_provider.hpp"
#include "application/testing/fake_conversation_archive.hpp"
#include "application/testing/fake_handoff_provider.hpp"
#include "application/testing/fake_handoff_store.hpp"

namespace kavo::application {
namespace {

using domain::ConversationId;
using domain::PageCursor;
using domain::PageDirection;
using domain::TurnId;

struct Conversations : ::testing::Test {
  std::shared_ptr<testing::FakeConversationArchive> archive =
      std::make_shared<testing::FakeConversationArchive>();
  std::shared_ptr<testing::FakeHandoffStore> handoffs =
      std::make_shared<testing::FakeHandoffStore>();
  RotateConversationLog rotate{{std::make_shared<testing::FakeArchiveProvider>(archive),
                                std::make_shared<testing::FakeHandoffProvider>(handoffs)}};
  ReadConversationPage read{{std::make_shared<testing::FakeArchiveProvider>(archive)}};
  ConversationId conversation = ConversationId::new_random();

  void add_turns(int n) {
    for (int i = 0; i < n; ++i) {
      domain::ConversationTurn t;
      t.id = TurnId::new_random();
      t.at_ms = i;
      t.text = "t" + std::to_string(i);
      archive->turns.push_back(t);
    }
  }
};

TEST_F(Conversations, RotatesOnlyPastALimitWithAHandoff) {
  const TurnId up_to = TurnId::new_random();
  struct Case {
    std::optional<TurnId> handoff_up_to;
    std::uint64_t turns, bytes;
    bool rotated;
  };
  const Case cases[] = {
      {up_to, 501, 10, true},
      {up_to, 500, 1'048'576, false},
      {up_to, 10, 1'048'577, true},
      {std::nullopt, 900, 2'000'000, false},
      {TurnId{}, 900, 2'000'000, false},
  };
  for (const auto& c : cases) {
    archive->rotated.clear();
    handoffs->handoffs.clear();
    if (c.handoff_up_to)
      handoffs->handoffs[conversation] = domain::Handoff{"s", {}, *c.handoff_up_to};
    archive->stats_value = {c.turns, c.bytes};
    ASSERT_TRUE(rotate.execute("/p", conversation));
    EXPECT_EQ(archive->rotated, c.rotated ? std::vector<TurnId>{up_to} : std::vector<TurnId>{})
        << c.turns << " " << c.bytes;
  }

  handoffs->fail_load = domain::StoreError::NotFound{};
  EXPECT_EQ(rotate.execute("/p", conversation).error().message(), "not found: store item");
  archive->fail_stats = domain::StoreError::Io{"eio"};
  EXPECT_EQ(rotate.execute("/p", conversation).error().code(), "STORE");

  RotateConversationLog without({std::make_shared<testing::FakeArchiveProvider>(nullptr),
                                 std::make_shared<testing::FakeHandoffProvider>(handoffs)});
  EXPECT_TRUE(without.execute("/p", conversation));
}

// Paging back and then forward walks the whole log with no turn repeated.
TEST_F(Conversations, PagesChainWithoutRepeats) {
  add_turns(7);
  auto newest = read.execute("/p", conversation, 3, PageCursor{});
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->turns.size(), 3u);
  EXPECT_EQ(newest->turns[0].text, "t4");
  EXPECT_TRUE(newest->has_more);
  EXPECT_EQ(newest->next_anchor, archive->turns[4].id);

  auto older =
      read.execute("/p", conversation, 3, PageCursor{newest->next_anchor, PageDirection::Backward});
  EXPECT_EQ(older->turns.front().text, "t1");
  EXPECT_EQ(older->turns.back().text, "t3");
  auto oldest =
      read.execute("/p", conversation, 3, PageCursor{older->next_anchor, PageDirection::Backward});
  ASSERT_EQ(oldest->turns.size(), 1u);
  EXPECT_FALSE(oldest->has_more);

  auto forward =
      read.execute("/p", conversation, 3, PageCursor{std::nullopt, PageDirection::Forward});
  EXPECT_EQ(forward->next_anchor, archive->turns[2].id);
  auto next =
      read.execute("/p", conversation, 3, PageCursor{forward->next_anchor, PageDirection::Forward});
  EXPECT_EQ(next->turns.front().text, "t3");

  auto empty = read.execute("/p", conversation, 3,
                            PageCursor{TurnId::new_random(), PageDirection::Backward});
  EXPECT_TRUE(empty->turns.empty());
  EXPECT_EQ(empty->next_anchor, std::nullopt);
  ASSERT_TRUE(read.execute("/p", conversation, 0, PageCursor{}));
  EXPECT_EQ(archive->limits.back(), 0u);
}

TEST_F(Conversations, TurnViewCountsCharacters) {
  domain::ConversationTurn human;
  human.text = "caf\xC3\xA9s";
  const auto agent = domain::AgentId::new_random();
  domain::ConversationTurn from_agent;
  from_agent.source = domain::AgentInput{agent};
  from_agent.role = domain::TurnRole::Response;
  EXPECT_EQ(TurnView::from(human).text_len, 5u);
  EXPECT_EQ(TurnView::from(human).source, std::nullopt);
  EXPECT_EQ(TurnView::from(from_agent).source, agent);

  ReadConversationPage none({std::make_shared<testing::FakeArchiveProvider>(nullptr)});
  auto page = none.execute("/p", conversation, 10, PageCursor{});
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->turns.empty());
  EXPECT_FALSE(page->has_more);
}

}  // namespace
}  // namespace kavo::application
