#include "desktop/main_calls.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <vector>

namespace kavo::desktop {
namespace {

// This thread plays the event loop; `wakes` counts the turns asked for.
struct Loop : ::testing::Test {
  std::atomic<int> wakes{0};
  MainCalls calls{[this] { ++wakes; }};
};

TEST_F(Loop, ACallFromAnotherThreadRunsOnTheLoopsNextTurn) {
  EXPECT_EQ(calls.call([] { return 7; }), 7);  // on the loop: at once
  EXPECT_EQ(wakes, 0);
  std::thread::id ran_on;
  std::thread other([&] {
    EXPECT_EQ(calls.call([&] {
      ran_on = std::this_thread::get_id();
      return 1;
    }),
              1);
  });
  while (wakes == 0) std::this_thread::yield();
  calls.drain();
  other.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The close hook waits on the loop thread for a runtime task queued behind
// tasks that themselves wait for the loop (window commands of async
// bodies): the wait must run their calls, or no one moves again.
TEST_F(Loop, AWaitOfTheLoopServesTheTasksThatNeedIt) {
  asio::thread_pool pool(2);
  Spawn spawn = [&pool](std::function<void()> task) { asio::post(pool, std::move(task)); };
  std::vector<std::thread::id> served(2);
  for (int i = 0; i < 2; ++i)
    spawn([&, i] { calls.call([&] { served[i] = std::this_thread::get_id(); }); });
  // Both runtime threads wait for the loop before the work is queued.
  while (wakes < 2) std::this_thread::yield();
  bool worked = false;
  calls.run_and_wait(spawn, [&] { worked = true; });
  EXPECT_TRUE(worked);
  EXPECT_EQ(served, std::vector<std::thread::id>(2, std::this_thread::get_id()));
  pool.join();
}

// After the loop has ended it waits for the runtime's last tasks (no
// runtime left to run the wait on), and those may still need the loop.
TEST_F(Loop, AWaitWithoutARuntimeRunsOnAThreadOfItsOwnAndServesTheLoop) {
  asio::thread_pool pool(2);
  std::vector<std::thread::id> served(2);
  for (int i = 0; i < 2; ++i)
    asio::post(pool, [&, i] { calls.call([&] { served[i] = std::this_thread::get_id(); }); });
  std::thread::id joined_on;
  calls.run_and_wait(nullptr, [&] {
    joined_on = std::this_thread::get_id();
    pool.join();
  });
  EXPECT_NE(joined_on, std::this_thread::get_id());
  EXPECT_EQ(served, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

TEST_F(Loop, AWaitOffTheLoopOnlyWaits) {
  asio::thread_pool pool(1);
  Spawn spawn = [&pool](std::function<void()> task) { asio::post(pool, std::move(task)); };
  std::thread other([&] {
    int ran = 0;
    calls.run_and_wait(spawn, [&] { ++ran; });
    calls.run_and_wait(nullptr, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
  });
  other.join();
  EXPECT_EQ(wakes, 0);
  pool.join();
}

}  // namespace
}  // namespace kavo::desktop
