// The rendezvous of an ask with its target's turn: the turn runs on a
// thread of the ask while the asker waits under an inactivity watchdog,
// whose window restarts while the target shows signs of life, up to an
// absolute ceiling.
//
//   TurnThread<std::string> turn([&](std::stop_token stop) { return drain(stop); });
//   switch (run_inactivity_watchdog(turn, window, ceiling, probe, root, name, id, start, stop))
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "application/orchestrator/service.hpp"
#include "domain/ids.hpp"

namespace kavo::application {

inline constexpr std::size_t kTaskOutputBytes = 16'384;
inline constexpr std::size_t kTaskFailureBytes = 65'536;
inline constexpr std::string_view kAskCancelled = "ask cancelled: the requester stopped waiting";

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string bound_task_text(std::string_view text, std::size_t max_bytes);

// That many milliseconds, else 600 seconds.
std::chrono::nanoseconds resolve_turn_timeout(std::optional<std::uint32_t> timeout_ms);

// Something the watchdog waits for.
class TurnWait {
 public:
  virtual ~TurnWait() = default;
  // True once the turn has finished (at once when it has); false when the
  // deadline passed or `stop` fired first.
  virtual bool wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) = 0;
};

// Runs `work` on a thread of its own. Destroying it asks the work to stop
// and joins the thread. When no thread can be made (the user's process
// limit) the turn has finished at once with what `no_thread` makes of why.
template <class T>
class TurnThread final : public TurnWait {
 public:
  explicit TurnThread(std::function<T(std::stop_token)> work,
                      std::function<T(const std::system_error&)> no_thread = nullptr) {
    try {
      thread_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        T value = work(stop);
        {
          std::lock_guard lock(mutex_);
          result_.emplace(std::move(value));
        }
        done_.notify_all();
      });
    } catch (const std::system_error& e) {
      if (!no_thread) throw;
      result_.emplace(no_thread(e));
    }
  }
  ~TurnThread() override { stop_and_join(); }

  bool wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, stop, deadline, [&] { return result_.has_value(); });
  }
  void stop_and_join() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }
  // After the thread has been joined or the wait answered true.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(result_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any done_;
  std::optional<T> result_;
  // Last, so that it is joined before the rest goes.
  std::jthread thread_;
};

enum class WatchdogEnd : std::uint8_t { Finished, Expired, Ceiling, Cancelled };

// Waits for the turn window by window. A finished turn wins even at a
// deadline; a window that ends without a sign of life (the probe's token
// grew) is an expiry; one that ends with a sign of life at or past the
// ceiling is the ceiling; `stop` is a cancellation.
WatchdogEnd run_inactivity_watchdog(TurnWait& turn, std::chrono::nanoseconds window,
                                    std::chrono::nanoseconds ceiling, const AskLivenessProbe* probe,
                                    std::string_view root, std::string_view target_name,
                                    domain::AgentId target,
                                    std::chrono::steady_clock::time_point start,
                                    std::stop_token stop);

}  // namespace kavo::application
