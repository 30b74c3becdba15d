#include "desktop/stream/page_queues.hpp"

#include <gtest/gtest.h>

namespace kavo::desktop {
namespace {

using Entries = std::vector<std::string>;

struct Pages : ::testing::Test {
  std::vector<std::uint64_t> scheduled;
  std::shared_ptr<PageQueues> queues =
      PageQueues::create([this](std::uint64_t view) { scheduled.push_back(view); });
  void SetUp() override {
    queues->add_view(1);
    queues->add_view(2);
  }
  std::uint64_t page(std::uint64_t view) { return queues->page(view).value(); }
};

TEST_F(Pages, DeliverInOrderOncePerTurn) {
  auto a = queues->channel(1, page(1), 7);
  queues->listen(1, "e", 3);
  queues->listen(2, "e", 4);
  queues->listen(2, "other", 5);
  EXPECT_TRUE(a->send("[104]"));
  queues->emit("e", R"({"x":1})");
  EXPECT_TRUE(a->send(R"({"kind":"final","content":"c"})"));
  // One turn asked per view with something waiting.
  EXPECT_EQ(scheduled, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(queues->take(1), (Entries{"[0,7,[104]]", R"([1,3,{"x":1}])",
                                      R"([0,7,{"kind":"final","content":"c"}])"}));
  EXPECT_EQ(queues->take(2), (Entries{R"([1,4,{"x":1}])"}));
  EXPECT_EQ(queues->take(1), Entries{});
  EXPECT_TRUE(a->send("[1]"));
  EXPECT_EQ(scheduled.back(), 1u);
  queues->unlisten(1, "e", 3);
  queues->emit("e", "null");
  EXPECT_EQ(queues->take(1), (Entries{"[0,7,[1]]"}));
}

TEST_F(Pages, AChannelLetGoOfEndsAfterItsLastMessage) {
  auto a = queues->channel(1, page(1), 7);
  auto again = queues->channel(1, page(1), 7);
  auto b = queues->channel(1, page(1), 8);
  EXPECT_TRUE(a->send("[1]"));
  a.reset();
  // Another native holder still sends on it.
  EXPECT_EQ(queues->take(1), (Entries{"[0,7,[1]]"}));
  EXPECT_TRUE(again->send("[2]"));
  again.reset();
  b.reset();
  EXPECT_EQ(queues->take(1), (Entries{"[0,7,[2]]", "[2,7,null]", "[2,8,null]"}));
}

TEST_F(Pages, APageThatIsGoneTakesNothingMore) {
  const std::uint64_t old_page = page(1);
  auto a = queues->channel(1, old_page, 7);
  queues->listen(1, "e", 3);
  EXPECT_TRUE(a->send("[1]"));
  queues->new_page(1);  // a reload
  EXPECT_FALSE(queues->is_current(1, old_page));
  EXPECT_TRUE(queues->is_current(1, page(1)));
  // What waited for the old page is dropped; its channel fails from now on,
  // ends without a mark, and its listeners hear nothing.
  EXPECT_FALSE(a->send("[2]"));
  queues->emit("e", "null");
  a.reset();
  EXPECT_EQ(queues->take(1), Entries{});

  // The new page's channel with the same id is its own.
  auto b = queues->channel(1, page(1), 7);
  EXPECT_TRUE(b->send("[3]"));
  queues->remove_view(1);  // the window closed
  EXPECT_FALSE(b->send("[4]"));
  EXPECT_EQ(queues->page(1), std::nullopt);
  EXPECT_FALSE(queues->is_current(1, 0));
  b.reset();
  EXPECT_EQ(queues->take(1), Entries{});
  // A channel opened for a gone view fails at once.
  EXPECT_FALSE(queues->channel(1, 0, 9)->send("[5]"));
}

}  // namespace
}  // namespace kavo::desktop
