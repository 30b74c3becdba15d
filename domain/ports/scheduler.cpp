#include "domain/ports/scheduler.hpp"

#include <limits>

namespace kavo::domain {

std::int64_t timer_delay_ms(std::int64_t fire_at_ms, std::int64_t now_ms) {
  std::int64_t delay = 0;
  if (__builtin_sub_overflow(fire_at_ms, now_ms, &delay))
    delay = fire_at_ms > now_ms ? std::numeric_limits<std::int64_t>::max() : 0;
  return delay > 0 ? delay : 0;
}

}  // namespace kavo::domain
