#include "desktop/exit_signals.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <utility>

namespace kavo::desktop {
namespace {

using namespace std::chrono_literals;

TEST(ExitSignals, EachReachesTheOwnerOnItsThreadAndTheEarlierHandlerComesBack) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signo));
    struct sigaction before {};
    ASSERT_EQ(::sigaction(signo, nullptr, &before), 0);
    std::promise<std::pair<int, std::thread::id>> seen;
    auto got = seen.get_future();
    {
      ExitSignals signals(
          [&](int s) { seen.set_value({s, std::this_thread::get_id()}); });
      ASSERT_EQ(::kill(::getpid(), signo), 0);
      ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
      auto [number, thread] = got.get();
      EXPECT_EQ(number, signo);
      EXPECT_NE(thread, std::this_thread::get_id());
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(signo, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// The owner's shutdown is still running when the second signal comes.
TEST(ExitSignalsDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        std::promise<void> first;
        ExitSignals signals([&](int) {
          first.set_value();
          std::this_thread::sleep_for(300s);
        });
        ::kill(::getpid(), SIGTERM);
        first.get_future().wait();
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(300s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

}  // namespace
}  // namespace kavo::desktop
