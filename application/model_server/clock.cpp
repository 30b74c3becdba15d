#include "application/model_server/clock.hpp"

#include <thread>

namespace kavo::application {

MonotonicClock::time_point SteadyMonotonicClock::now() { return std::chrono::steady_clock::now(); }

void SteadyMonotonicClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

void SteadyMonotonicClock::wait_until(std::condition_variable& cv,
                                      std::unique_lock<std::mutex>& lock, time_point deadline) {
  cv.wait_until(lock, deadline);
}

}  // namespace kavo::application
