#include "infrastructure/scheduler/async_scheduler.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "domain/ports/clock.hpp"
#include "infrastructure/scheduler/timer_executor.hpp"

namespace kavo::infrastructure {

struct AsyncScheduler::Shared {
  asio::any_io_executor executor;
  mutable std::mutex mutex;
  std::map<domain::ScheduleId, std::shared_ptr<asio::steady_timer>> timers;
};

namespace {

// now + delay, cut at the steady clock's end instead of wrapping past it.
std::chrono::steady_clock::time_point due_point(std::int64_t delay_ms) {
  using std::chrono::steady_clock;
  const auto now = steady_clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::time_point::max() - now);
  return now + std::chrono::milliseconds(std::min<std::int64_t>(delay_ms, room.count()));
}

}  // namespace

AsyncScheduler::AsyncScheduler(const TimerExecutor& executor, Sender<domain::ScheduledTask> sender,
                               std::shared_ptr<domain::Clock> clock)
    : shared_(std::make_shared<Shared>()), sender_(std::move(sender)), clock_(std::move(clock)) {
  shared_->executor = executor.executor;
}

AsyncScheduler::~AsyncScheduler() = default;

domain::ScheduleId AsyncScheduler::arm(std::int64_t fire_at_ms, domain::ScheduledTask task) {
  const auto id = domain::ScheduleId::new_random();
  const std::int64_t delay = domain::timer_delay_ms(fire_at_ms, clock_->now_millis());
  auto timer = std::make_shared<asio::steady_timer>(shared_->executor, due_point(delay));
  {
    std::lock_guard guard(shared_->mutex);
    // Fired and cancelled timers have already left the map, so what
    // remains is pending.
    shared_->timers.emplace(id, timer);
  }
  // The handler keeps the timer alive until it runs.
  timer->async_wait([shared = shared_, timer, id, task = std::move(task),
                     tx = sender_](std::error_code ec) mutable {
    if (ec) return;
    {
      std::lock_guard guard(shared->mutex);
      auto it = shared->timers.find(id);
      if (it == shared->timers.end()) return;  // cancelled just now
      shared->timers.erase(it);
    }
    tx.send(std::move(task));
  });
  return id;
}

bool AsyncScheduler::cancel(domain::ScheduleId id) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard guard(shared_->mutex);
    auto it = shared_->timers.find(id);
    if (it == shared_->timers.end()) return false;
    timer = std::move(it->second);
    shared_->timers.erase(it);
  }
  // The timer belongs to its executor's threads; wake its handler there so
  // that the task is released now rather than at the due time.
  asio::post(shared_->executor, [timer] { timer->cancel(); });
  return true;
}

std::size_t AsyncScheduler::pending() const {
  std::lock_guard guard(shared_->mutex);
  return shared_->timers.size();
}

}  // namespace kavo::infrastructure
