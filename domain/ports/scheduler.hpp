// One-shot timers.
//
// Safe from any thread; every operation returns at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// What a timer hands back when it fires; the scheduler never looks inside.
struct ScheduledTask {
  std::optional<std::string> text;
  ProjectId project;
  AgentId agent;
  Uuid reference;

  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

// One-shot timers. Each fired task goes to the scheduler's delivery
// channel, whose single reader is the session-limit resume service.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Arms a timer for `fire_at_ms` (milliseconds since the Unix epoch) and
  // answers its new id. A time already past fires at once.
  virtual ScheduleId arm(std::int64_t fire_at_ms, ScheduledTask task) = 0;
  // True when the timer was still pending and will now never deliver;
  // false for an unknown id or a timer that already fired.
  virtual bool cancel(ScheduleId id) = 0;
};

// The delay of a timer armed at `now_ms` for `fire_at_ms`: 0 when the time
// has passed, and no overflow for times at the ends of the range.
std::int64_t timer_delay_ms(std::int64_t fire_at_ms, std::int64_t now_ms);

}  // namespace kavo::domain
