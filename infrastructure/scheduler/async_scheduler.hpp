// One-shot timers on Asio's steady timers. A timer that falls due hands
// its task to the channel; whoever holds the receiving end does the work.
// A timer sends only after taking its own entry out of the map, and
// `cancel` answers true only when it took the entry out first, so a
// cancelled task never reaches the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "domain/ports/forward.hpp"
#include "domain/ports/scheduler.hpp"
#include "domain/ports/stream.hpp"
#include "infrastructure/scheduler/channel.hpp"

namespace kavo::infrastructure {

struct TimerExecutor;

class AsyncScheduler final : public domain::Scheduler {
 public:
  // The executor runs the timers; they fire only while it runs. Pending
  // timers outlive the scheduler and still deliver.
  AsyncScheduler(const TimerExecutor& executor, Sender<domain::ScheduledTask> sender,
                 std::shared_ptr<domain::Clock> clock);
  ~AsyncScheduler() override;

  // The delay is measured on the steady clock from now; a due time that
  // has passed fires at once, and one near either end of the 64-bit range
  // neither overflows nor wraps.
  domain::ScheduleId arm(std::int64_t fire_at_ms, domain::ScheduledTask task) override;
  bool cancel(domain::ScheduleId id) override;

  // Timers armed that have neither fired nor been cancelled.
  std::size_t pending() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  Sender<domain::ScheduledTask> sender_;
  std::shared_ptr<domain::Clock> clock_;
};

}  // namespace kavo::infrastructure
