#include "desktop/stream/page_queues.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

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
  // One batch, run by the page at once.
  Entries take(std::uint64_t view) {
    PageQueues::Batch batch = queues->take(view);
    queues->delivered(view, batch.page, batch.id);
    return batch.entries;
  }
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
  EXPECT_EQ(take(1), (Entries{"[0,7,[104]]", R"([1,3,{"x":1}])",
                              R"([0,7,{"kind":"final","content":"c"}])"}));
  EXPECT_EQ(take(2), (Entries{R"([1,4,{"x":1}])"}));
  EXPECT_EQ(take(1), Entries{});
  EXPECT_TRUE(a->send("[1]"));
  EXPECT_EQ(scheduled.back(), 1u);
  queues->unlisten(1, "e", 3);
  queues->emit("e", "null");
  EXPECT_EQ(take(1), (Entries{"[0,7,[1]]"}));
}

TEST_F(Pages, AChannelLetGoOfEndsAfterItsLastMessage) {
  auto a = queues->channel(1, page(1), 7);
  auto again = queues->channel(1, page(1), 7);
  auto b = queues->channel(1, page(1), 8);
  EXPECT_TRUE(a->send("[1]"));
  a.reset();
  // Another native holder still sends on it.
  EXPECT_EQ(take(1), (Entries{"[0,7,[1]]"}));
  EXPECT_TRUE(again->send("[2]"));
  again.reset();
  b.reset();
  EXPECT_EQ(take(1), (Entries{"[0,7,[2]]", "[2,7,null]", "[2,8,null]"}));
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
  EXPECT_EQ(take(1), Entries{});

  // The new page's channel with the same id is its own.
  auto b = queues->channel(1, page(1), 7);
  EXPECT_TRUE(b->send("[3]"));
  queues->remove_view(1);  // the window closed
  EXPECT_FALSE(b->send("[4]"));
  EXPECT_EQ(queues->page(1), std::nullopt);
  EXPECT_FALSE(queues->is_current(1, 0));
  b.reset();
  EXPECT_EQ(take(1), Entries{});
  // A channel opened for a gone view fails at once.
  EXPECT_FALSE(queues->channel(1, 0, 9)->send("[5]"));
}

// While the page runs a batch, what is sent meanwhile waits natively and
// reaches it as the next batch, in order, once it is done: a busy page is
// never handed a second script.
// A channel's later messages wait while its batch is in flight and join
// its next one; another channel's go at once, in a batch of their own.
TEST_F(Pages, OneBatchInFlightPerChannel) {
  auto a = queues->channel(1, page(1), 7);
  auto other = queues->channel(1, page(1), 9);
  auto b = queues->channel(2, page(2), 8);
  EXPECT_TRUE(a->send("[1]"));
  PageQueues::Batch first = queues->take(1);
  EXPECT_EQ(first.entries, Entries{"[0,7,[1]]"});
  EXPECT_TRUE(a->send("[2]"));
  EXPECT_TRUE(a->send("[3]"));
  // Another view is not held up; nor is another channel of this view.
  EXPECT_TRUE(b->send("[4]"));
  EXPECT_EQ(scheduled, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(other->send("[6]"));
  EXPECT_EQ(scheduled, (std::vector<std::uint64_t>{1, 2, 1}));
  PageQueues::Batch aside = queues->take(1);
  EXPECT_EQ(aside.entries, Entries{"[0,9,[6]]"});
  EXPECT_NE(aside.id, first.id);
  // An event waits behind the messages that wait before it.
  queues->listen(1, "e", 3);
  queues->emit("e", "null");
  EXPECT_TRUE(queues->take(1).entries.empty());
  queues->delivered(1, first.page, first.id);
  EXPECT_EQ(scheduled.back(), 1u);
  PageQueues::Batch second = queues->take(1);
  EXPECT_EQ(second.entries, (Entries{"[0,7,[2]]", "[0,7,[3]]", "[1,3,null]"}));
  // Done with nothing waiting: no turn asked; the next send asks one.
  const std::size_t asked = scheduled.size();
  queues->delivered(1, second.page, second.id);
  queues->delivered(1, aside.page, aside.id);
  EXPECT_EQ(scheduled.size(), asked);
  EXPECT_TRUE(a->send("[5]"));
  EXPECT_EQ(scheduled.size(), asked + 1);
  EXPECT_EQ(take(1), Entries{"[0,7,[5]]"});
  EXPECT_EQ(take(2), Entries{"[0,8,[4]]"});
}

TEST_F(Pages, ABatchHoldsWhatFitsItsBytesAndAtLeastOneEntry) {
  auto a = queues->channel(1, page(1), 7);
  const std::string big = "[" + std::string(30, '9') + "]";
  for (const std::string& m : {std::string("[1]"), std::string("[22]"), std::string("[333]"), big,
                               std::string("[5]"), std::string("[6]")})
    EXPECT_TRUE(a->send(m));
  std::vector<Entries> batches;
  for (PageQueues::Batch b = queues->take(1, 20); !b.entries.empty(); b = queues->take(1, 20)) {
    batches.push_back(b.entries);
    const std::size_t asked = scheduled.size();
    queues->delivered(1, b.page, b.id);
    // The rest waits for a turn of its own.
    EXPECT_EQ(scheduled.size(), asked + (batches.size() < 4 ? 1 : 0));
  }
  // An entry larger than the bound goes alone.
  EXPECT_EQ(batches, (std::vector<Entries>{{"[0,7,[1]]", "[0,7,[22]]"},
                                           {"[0,7,[333]]"},
                                           {"[0,7," + big + "]"},
                                           {"[0,7,[5]]", "[0,7,[6]]"}}));
}

// A flood on one channel leaves room in each batch for the others' short
// messages (a key's echo), which go ahead of the flood's backlog; nothing
// goes ahead of an event, and a channel keeps its order.
TEST_F(Pages, ShortMessagesOfOtherChannelsGoAheadOfABacklog) {
  auto flood = queues->channel(1, page(1), 7);
  auto echo = queues->channel(1, page(1), 8);
  const std::string big = "[" + std::string(12, '9') + "]";  // an entry of 20 bytes
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(flood->send(big));
  EXPECT_TRUE(echo->send("[1]"));
  EXPECT_TRUE(flood->send("[2]"));
  EXPECT_TRUE(echo->send("[3]"));
  queues->listen(1, "e", 3);
  queues->emit("e", "1");
  EXPECT_TRUE(echo->send("[4]"));
  const std::string flooded = "[0,7," + big + "]";
  std::vector<Entries> batches;
  for (PageQueues::Batch b = queues->take(1, 30); !b.entries.empty(); b = queues->take(1, 30)) {
    batches.push_back(b.entries);
    queues->delivered(1, b.page, b.id);
  }
  EXPECT_EQ(batches, (std::vector<Entries>{{flooded, "[0,8,[1]]"},
                                           {flooded, "[0,8,[3]]"},
                                           {flooded, "[0,7,[2]]"},
                                           {"[1,3,1]", "[0,8,[4]]"}}));
  // An end mark stays behind its channel's messages.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(flood->send(big));
  flood.reset();
  EXPECT_TRUE(echo->send("[5]"));
  for (const Entries& expected : {Entries{flooded, "[0,8,[5]]"}, Entries{flooded, "[2,7,null]"}}) {
    const PageQueues::Batch b = queues->take(1, 30);
    EXPECT_EQ(b.entries, expected);
    queues->delivered(1, b.page, b.id);
  }
}

// While the page answers that its user types, a flood goes in small
// batches, so a key's echo waits in the page behind little of it.
TEST_F(Pages, BatchesStaySmallWhileThePageSaysItsUserTypes) {
  auto a = queues->channel(1, page(1), 7);
  // Entries of 16 KiB each, "[0,7,[99...9]]".
  const std::string chunk = "[" + std::string(kTypingBatchBytes / 4 - 8, '9') + "]";
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(a->send(chunk));
  const struct {
    bool typing_before;
    std::size_t entries;
  } steps[] = {{false, 64}, {true, 4}, {true, 4}, {false, 8}};
  bool typing = false;
  for (const auto& step : steps) {
    EXPECT_EQ(typing, step.typing_before);
    const PageQueues::Batch b = queues->take(1, kMaxBatchBytes);
    EXPECT_EQ(b.entries.size(), step.entries) << "typing " << step.typing_before;
    // The page's answer: typing through the second and third batches.
    typing = &step == &steps[0] || &step == &steps[1];
    queues->delivered(1, b.page, b.id, typing);
  }
  // A reload starts without typing.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(a->send(chunk));
  PageQueues::Batch b = queues->take(1, kMaxBatchBytes);
  queues->delivered(1, b.page, b.id, true);
  queues->new_page(1);
  auto again = queues->channel(1, page(1), 7);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(again->send(chunk));
  EXPECT_EQ(queues->take(1, kMaxBatchBytes).entries.size(), 8u);
}

// A flood with half a batch or more waiting has a second batch in flight,
// never a third, so the page has the next one at hand; not while the page's
// user types.
TEST_F(Pages, AFloodHasASecondBatchInFlightUnlessThePageIsTypedInto) {
  auto a = queues->channel(1, page(1), 7);
  // Entries of 64 KiB each: 16 to a batch.
  const std::string chunk = "[" + std::string(kTypingBatchBytes - 8, '9') + "]";
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(a->send(chunk));
  const std::size_t asked = scheduled.size();
  const PageQueues::Batch first = queues->take(1, kMaxBatchBytes);
  EXPECT_EQ(first.entries.size(), 16u);
  EXPECT_EQ(scheduled.size(), asked + 1);  // the second one's turn
  const PageQueues::Batch second = queues->take(1, kMaxBatchBytes);
  EXPECT_EQ(second.entries.size(), 16u);
  EXPECT_TRUE(queues->take(1, kMaxBatchBytes).entries.empty());
  // 8 wait: half a batch, so a second flight once one lands.
  queues->delivered(1, first.page, first.id);
  EXPECT_EQ(queues->take(1, kMaxBatchBytes).entries.size(), 8u);
  queues->delivered(1, second.page, second.id, true);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(a->send(chunk));
  // Typed into: the one batch in flight holds it back.
  EXPECT_TRUE(queues->take(1, kMaxBatchBytes).entries.empty());
}

TEST(TerminalChunkText, WritesOneCharacterPerByteAsValidUtf8) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"hi\r\n\x1b[0m\"\\,]", "hi\r\n\x1b[0m\"\\,]"},
      // No NUL crosses to the page: 0 is U+0100.
      {std::string("a\0b", 3), "a\xc4\x80" "b"},
      {"\x7f\x80\xbf\xc0\xff", "\x7f\xc2\x80\xc2\xbf\xc3\x80\xc3\xbf"},
      // UTF-8 output is bytes like any other: two characters per
      // continuation or lead byte.
      {"\xc3\xa9", "\xc3\x83\xc2\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_chunk_text(c.bytes), c.text) << c.text;
  // Every byte reads back as its character's code modulo 256.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = terminal_chunk_text(all);
  std::string back;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    if (c >= 0x80) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
    back.push_back(static_cast<char>(code & 0xFF));
  }
  EXPECT_EQ(back, all);
}

TEST(DeliveryText, EntriesJoinedWithTheirLengthsAsThePageCountsThem) {
  const struct {
    Entries entries;
    std::string text;
    std::string lengths;
  } cases[] = {
      {{}, "", ""},
      {{"[0,7,[104,105]]", "[2,7,null]"}, "[0,7,[104,105]][2,7,null]", "15,10"},
      // Two bytes and four bytes of UTF-8: one and two UTF-16 units.
      {{"[1,3,\"\xc3\xa9\"]", "[1,3,\"\xf0\x9f\x99\x82\"]"},
       "[1,3,\"\xc3\xa9\"][1,3,\"\xf0\x9f\x99\x82\"]",
       "9,10"},
      // A malformed byte becomes U+FFFD.
      {{"[1,3,\"a\xff\"]"}, "[1,3,\"a\xef\xbf\xbd\"]", "10"},
      // Terminal bytes one character each: 0xff, 0 and 'a'.
      {{"[3,7,\xc3\xbf\xc4\x80" "a]"}, "[3,7,\xc3\xbf\xc4\x80" "a]", "9"},
  };
  for (const auto& c : cases) {
    const DeliveryText out = delivery_text(c.entries);
    EXPECT_EQ(out.entries, c.text);
    EXPECT_EQ(out.lengths, c.lengths);
  }
}

// Terminal output goes as its bytes' text, in order with the channel's
// other messages, and counts in its backlog as that text.
TEST_F(Pages, TerminalBytesTravelAsTextEntriesOfTheirOwnKind) {
  auto a = queues->channel(1, page(1), 7);
  EXPECT_TRUE(a->send_bytes(std::string("hi\0\xff", 4)));
  EXPECT_TRUE(a->send("[1]"));
  EXPECT_TRUE(a->send_bytes(""));
  EXPECT_EQ(queues->backlog(1, page(1), 7), std::string("[3,7,hi\xc4\x80\xc3\xbf]").size() + 9 + 6);
  EXPECT_EQ(take(1), (Entries{"[3,7,hi\xc4\x80\xc3\xbf]", "[0,7,[1]]", "[3,7,]"}));
  EXPECT_EQ(queues->backlog(1, page(1), 7), 0u);
  queues->new_page(1);
  EXPECT_FALSE(a->send_bytes("x"));
}

// A reload while a batch is in flight: the new page is not held up by the
// old page's batch, and the old batch's end does not free the new page's.
TEST_F(Pages, ABatchInFlightDiesWithItsPage) {
  auto a = queues->channel(1, page(1), 7);
  EXPECT_TRUE(a->send("[1]"));
  PageQueues::Batch old_batch = queues->take(1);
  EXPECT_TRUE(a->send("[2]"));
  queues->new_page(1);
  auto b = queues->channel(1, page(1), 7);
  EXPECT_TRUE(b->send("[3]"));
  PageQueues::Batch batch = queues->take(1);
  EXPECT_EQ(batch.entries, Entries{"[0,7,[3]]"});
  EXPECT_TRUE(b->send("[4]"));
  const std::size_t asked = scheduled.size();
  queues->delivered(1, old_batch.page, old_batch.id);
  EXPECT_EQ(scheduled.size(), asked);
  EXPECT_TRUE(queues->take(1).entries.empty());
  queues->delivered(1, batch.page, batch.id);
  EXPECT_EQ(take(1), Entries{"[0,7,[4]]"});
  // A view closed with a batch in flight: its end is ignored.
  EXPECT_TRUE(b->send("[5]"));
  const PageQueues::Batch last = queues->take(1);
  queues->remove_view(1);
  queues->delivered(1, last.page, last.id);
  EXPECT_TRUE(queues->take(1).entries.empty());
}

// A sender past the high mark waits until the page has run its messages
// down to the low mark; counted from what the page was handed and has not
// finished, whichever batch it is in.
TEST_F(Pages, ASenderFarAheadOfThePageWaitsForItToCatchUp) {
  auto a = queues->channel(1, page(1), 7);
  auto other = queues->channel(1, page(1), 8);
  for (const char* m : {"[1]", "[2]", "[3]"}) EXPECT_TRUE(a->send(m));
  EXPECT_TRUE(other->send("[9]"));
  const std::size_t entry = std::string("[0,7,[1]]").size();
  EXPECT_EQ(queues->backlog(1, page(1), 7), 3 * entry);
  EXPECT_EQ(queues->backlog(1, page(1), 8), entry);

  std::size_t seen_on_return = 0;
  std::atomic<pid_t> sender_thread{0};
  std::thread sender([&] {
    sender_thread = ::gettid();
    queues->wait_for_room(1, page(1), 7, {}, 2 * entry, entry);
    seen_on_return = queues->backlog(1, page(1), 7);
  });
  // Nothing is delivered before the sender waits: started later, it would
  // find the backlog at the high mark and rightly not wait.
  const auto sleeping = [&] {
    std::ifstream stat("/proc/self/task/" + std::to_string(sender_thread.load()) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
  };
  while (sender_thread.load() == 0 || !sleeping()) std::this_thread::yield();
  // One entry per batch; in flight still counts.
  PageQueues::Batch first = queues->take(1, 1);
  EXPECT_EQ(queues->backlog(1, page(1), 7), 3 * entry);
  queues->delivered(1, first.page, first.id);
  PageQueues::Batch second = queues->take(1, 1);
  queues->delivered(1, second.page, second.id);
  sender.join();
  EXPECT_EQ(seen_on_return, entry);
  // Not past the high mark: no wait at all.
  queues->wait_for_room(1, page(1), 7, {}, entry, 0);
  EXPECT_EQ(queues->backlog(1, page(1), 8), entry);
  EXPECT_EQ(take(1), (Entries{"[0,7,[3]]", "[0,8,[9]]"}));
  EXPECT_EQ(queues->backlog(1, page(1), 7), 0u);
  EXPECT_EQ(queues->backlog(1, page(1), 8), 0u);
}

TEST_F(Pages, AWaitingSenderGoesOnWhenThePageGoesOrItIsStopped) {
  const struct {
    const char* name;
    std::function<void(PageQueues&, std::stop_source&)> release;
  } cases[] = {
      {"a reload", [](PageQueues& q, std::stop_source&) { q.new_page(1); }},
      {"the window closed", [](PageQueues& q, std::stop_source&) { q.remove_view(1); }},
      {"stop asked", [](PageQueues&, std::stop_source& stop) { stop.request_stop(); }},
  };
  for (const auto& c : cases) {
    queues->add_view(1);
    const std::uint64_t current = page(1);
    auto a = queues->channel(1, current, 7);
    EXPECT_TRUE(a->send("[1,2,3]")) << c.name;
    std::stop_source stop;
    std::thread sender([&] { queues->wait_for_room(1, current, 7, stop.get_token(), 1, 0); });
    c.release(*queues, stop);
    sender.join();  // never returns when the release is missed
    if (c.name == std::string("stop asked")) queues->new_page(1);
  }
}

}  // namespace
}  // namespace kavo::desktop
