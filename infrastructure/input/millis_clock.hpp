// The inbox's clock: milliseconds since the Unix epoch, which tests pin.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavo::infrastructure {

class MillisClock {
 public:
  virtual ~MillisClock() = default;
  virtual std::uint64_t now_ms() = 0;
};

// The wall clock; 0 before the epoch.
class SystemMillisClock final : public MillisClock {
 public:
  std::uint64_t now_ms() override { return millis_of(std::chrono::system_clock::now()); }
  static std::uint64_t millis_of(std::chrono::system_clock::time_point at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
};

}  // namespace kavo::infrastructure
