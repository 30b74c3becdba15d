#include "application/orchestrator/turn_lock.hpp"

#include <algorithm>

namespace kavo::application {

TurnLockHold& TurnLockHold::operator=(TurnLockHold&& other) noexcept {
  if (this != &other) {
    if (lock_) lock_->release();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

TurnLockHold::~TurnLockHold() {
  if (lock_) lock_->release();
}

TurnLock::Outcome TurnLock::acquire(std::chrono::steady_clock::time_point deadline,
                                    std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t me = next_ticket_++;
  line_.push_back(me);
  const bool mine =
      changed_.wait_until(lock, stop, deadline, [&] { return !held_ && line_.front() == me; });
  if (!mine) {
    line_.erase(std::find(line_.begin(), line_.end(), me));
    // The one behind may now be at the front of a free lock.
    changed_.notify_all();
    return {stop.stop_requested() ? TurnLockWait::Cancelled : TurnLockWait::TimedOut, {}};
  }
  line_.pop_front();
  held_ = true;
  return {TurnLockWait::Acquired, TurnLockHold(shared_from_this())};
}

bool TurnLock::is_held() {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t TurnLock::waiting() {
  std::lock_guard lock(mutex_);
  return line_.size();
}

void TurnLock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

}  // namespace kavo::application
