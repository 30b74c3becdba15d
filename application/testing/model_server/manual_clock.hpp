// A monotonic clock the test moves, for the local model server tests. Safe from
// several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "application/model_server/clock.hpp"

namespace kavo::application::testing {

// Time moves only when told to, or by the pauses it is asked to make.
class ManualClock final : public MonotonicClock {
 public:
  time_point now() override { return time_point(duration(ticks_.load())); }
  void sleep_for(duration d) override { advance(d); }
  // A short real wait: the waiter looks at its signal and this clock again.
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  void advance(duration d) { ticks_ += d.count(); }
  // The time since the clock's start.
  duration elapsed() const { return duration(ticks_.load()); }

 private:
  std::atomic<duration::rep> ticks_ = 0;
};

}  // namespace kavo::application::testing
