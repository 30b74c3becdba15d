// A clock the test sets, for use-case tests. Safe from several threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "domain/ports/clock.hpp"

namespace kavo::domain::testing {

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t now_ms = 0) : now_(now_ms) {}
  // Like the system clock, a time before the epoch reads as 0.
  std::int64_t now_millis() override { return now_ > 0 ? now_.load() : 0; }
  void set(std::int64_t now_ms) { now_ = now_ms; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_;
};

}  // namespace kavo::domain::testing
