// The wall clock.
//
// Safe from any thread; every operation returns at once.
#pragma once

#include <cstdint>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch of the wall clock; 0 when the clock is
  // set before the epoch.
  virtual std::int64_t now_millis() = 0;
};

}  // namespace kavo::domain
