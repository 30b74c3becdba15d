#include "infrastructure/scheduler/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace kavo::infrastructure {
namespace {

TEST(Channel, DeliversInOrderThenEndsWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([tx = tx, t]() mutable {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(t * 1000 + i)));
    });
  }
  { auto gone = std::move(tx); }
  std::vector<int> last(4, -1);
  int count = 0;
  // Ends only after all four threads have finished and dropped their copy.
  while (auto v = rx.next()) {
    const int t = **v / 1000, i = **v % 1000;
    EXPECT_EQ(i, last[t] + 1) << "per-sender order";
    last[t] = i;
    ++count;
  }
  EXPECT_EQ(count, 400);
  for (auto& s : senders) s.join();
}

TEST(Channel, NextWaitsForALateValue) {
  auto [tx, rx] = make_channel<int>();
  std::thread late([tx = std::move(tx)]() mutable { tx.send(7); });
  EXPECT_EQ(rx.next(), 7);
  late.join();
  EXPECT_EQ(rx.next(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

}  // namespace
}  // namespace kavo::infrastructure
