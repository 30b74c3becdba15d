// The wall clock as the Clock port.
#pragma once

#include <chrono>
#include <cstdint>

#include "domain/ids.hpp"
#include "domain/ports/clock.hpp"

namespace kavo::infrastructure {

class SystemClock final : public domain::Clock {
 public:
  std::int64_t now_millis() override;
};

// Milliseconds since the epoch of `t`, truncated; 0 for a time before it.
std::int64_t epoch_millis(std::chrono::system_clock::time_point t);

}  // namespace kavo::infrastructure
