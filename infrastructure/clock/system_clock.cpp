#include "infrastructure/clock/system_clock.hpp"

namespace kavo::infrastructure {

std::int64_t epoch_millis(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t SystemClock::now_millis() { return epoch_millis(std::chrono::system_clock::now()); }

}  // namespace kavo::infrastructure
