#include "infrastructure/scheduler/async_scheduler.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "domain/testing/fake_clock.hpp"
#include "infrastructure/scheduler/timer_executor.hpp"

namespace kavo::infrastructure {
namespace {

using std::chrono::steady_clock;

domain::ScheduledTask task(std::string text) {
  domain::ScheduledTask t;
  t.text = std::move(text);
  return t;
}

// An io_context on a thread of its own, a channel and a scheduler over a
// clock the test sets.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(1'000'000);
  std::pair<Sender<domain::ScheduledTask>, Receiver<domain::ScheduledTask>> channel =
      make_channel<domain::ScheduledTask>();
  std::optional<AsyncScheduler> scheduler;

  Runtime() { scheduler.emplace(TimerExecutor{io.get_executor()}, channel.first, clock); }
  ~Runtime() {
    work.reset();
    io.stop();
    thread.join();
  }
  std::optional<domain::ScheduledTask> next() { return channel.second.next(); }
};

TEST(AsyncScheduler, DueAndPastTimesFireAtOnceAndEachTimerHasItsOwnId) {
  Runtime rt;
  const auto now = rt.clock->now_millis();
  const auto a = rt.scheduler->arm(now, task("now"));
  const auto b = rt.scheduler->arm(now - 5000, task("past"));
  const auto c = rt.scheduler->arm(std::numeric_limits<std::int64_t>::min(), task("min"));
  EXPECT_NE(a, b);
  std::set<std::string> got;
  for (int i = 0; i < 3; ++i) got.insert(*rt.next()->text);
  EXPECT_EQ(got, (std::set<std::string>{"now", "past", "min"}));
  EXPECT_FALSE(rt.scheduler->cancel(c)) << "a fired timer cannot be cancelled";
  EXPECT_EQ(rt.scheduler->pending(), 0u) << "fired timers leave the map";
}

TEST(AsyncScheduler, FiresNotBeforeItsDelay) {
  Runtime rt;
  const auto start = steady_clock::now();
  rt.scheduler->arm(rt.clock->now_millis() + 300, task("later"));
  EXPECT_EQ(rt.next()->text, "later");
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(AsyncScheduler, CancelledTimersNeverDeliver) {
  Runtime rt;
  const auto now = rt.clock->now_millis();
  const auto far = rt.scheduler->arm(std::numeric_limits<std::int64_t>::max(), task("max"));
  const auto soon = rt.scheduler->arm(now + 50, task("cancelled"));
  EXPECT_TRUE(rt.scheduler->cancel(soon));
  EXPECT_FALSE(rt.scheduler->cancel(soon)) << "second cancel";
  EXPECT_FALSE(rt.scheduler->cancel(domain::ScheduleId::new_random())) << "never armed";
  rt.scheduler->arm(now + 100, task("kept"));
  // "kept" falls due after "cancelled" would have.
  EXPECT_EQ(rt.next()->text, "kept");
  EXPECT_EQ(rt.scheduler->pending(), 1u);
  EXPECT_TRUE(rt.scheduler->cancel(far)) << "a due time at the end of the range is pending";
}

// Cancel racing the firing: whenever cancel answers true, the task must not
// arrive; whenever it answers false, it must.
TEST(AsyncScheduler, CancelTrueMeansTheTaskNeverArrives) {
  Runtime rt;
  int cancelled = 0;
  for (int i = 0; i < 200; ++i) {
    const auto id = rt.scheduler->arm(rt.clock->now_millis(), task(std::to_string(i)));
    if (rt.scheduler->cancel(id)) ++cancelled;
  }
  rt.scheduler->arm(rt.clock->now_millis() + 200, task("end"));
  int delivered = 0;
  while (rt.next()->text != "end") ++delivered;
  EXPECT_EQ(delivered + cancelled, 200);
}

TEST(AsyncScheduler, PendingTimersOutliveTheSchedulerAndTheChannelEndsAfterThem) {
  Runtime rt;
  rt.scheduler->arm(rt.clock->now_millis() + 20, task("after"));
  rt.scheduler.reset();
  { auto gone = std::move(rt.channel.first); }
  EXPECT_EQ(rt.next()->text, "after");
  EXPECT_EQ(rt.next(), std::nullopt) << "the last sender went with the timer";
}

}  // namespace
}  // namespace kavo::infrastructure
