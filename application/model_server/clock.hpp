// The monotonic time of the model server use cases: readings, pauses and
// waits for a signal with a deadline. Tests put a hand-driven clock in its
// place, so that minutes of warm-up and download bounds pass at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavo::application {

class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~MonotonicClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until notified or until
  // `deadline` on this clock; may return early, so callers loop.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          time_point deadline) = 0;
};

// std::chrono::steady_clock.
class SteadyMonotonicClock final : public MonotonicClock {
 public:
  time_point now() override;
  void sleep_for(duration d) override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override;
};

}  // namespace kavo::application
