// The turn lock of one ask target: one holder at a time, waiters served
// first come first served, and a waiter that can give up at a deadline or
// when its stop token fires.
//
//   auto lock = service.ask_lock_for(target);
//   auto held = lock->acquire(deadline, token);   // TurnLockHold or why not
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <variant>

namespace kavo::application {

class TurnLock;

// Releases the lock when destroyed.
class TurnLockHold {
 public:
  TurnLockHold() = default;
  explicit TurnLockHold(std::shared_ptr<TurnLock> lock) : lock_(std::move(lock)) {}
  TurnLockHold(TurnLockHold&&) noexcept = default;
  TurnLockHold& operator=(TurnLockHold&& other) noexcept;
  ~TurnLockHold();
  bool held() const { return lock_ != nullptr; }

 private:
  std::shared_ptr<TurnLock> lock_;
};

enum class TurnLockWait : std::uint8_t { Acquired, TimedOut, Cancelled };

class TurnLock : public std::enable_shared_from_this<TurnLock> {
 public:
  struct Outcome {
    TurnLockWait status = TurnLockWait::TimedOut;
    TurnLockHold hold;
  };
  // Waits in line until the lock is free, `deadline` passes or `stop`
  // fires; a waiter that gives up leaves the line.
  Outcome acquire(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  bool is_held();
  // Waiters in line, for tests.
  std::size_t waiting();

 private:
  friend class TurnLockHold;
  void release();

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool held_ = false;
  std::uint64_t next_ticket_ = 0;
  // The waiters' tickets, oldest first.
  std::deque<std::uint64_t> line_;
};

}  // namespace kavo::application
