// Runs background commands to their end. `spawn` starts the task's command
// on a pseudo-terminal of 24 rows and 80 columns and hands it to a watcher
// thread that waits for whichever comes first: the command's end, a
// cancel, or the task's deadline. The watcher then ends the terminal,
// keeps the tail of its output and sends one completion on the runner's
// channel, whose single reader is the completion sink.
//
// Each watcher is a thread the runner owns: destroying the runner cancels
// every running task, lets its watcher report, and joins them all. The
// completion stream ends once the runner is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "domain/ports/background_task_runner.hpp"
#include "infrastructure/scheduler/channel.hpp"

namespace kavo::infrastructure {

inline constexpr std::uint16_t kBackgroundRows = 24;
inline constexpr std::uint16_t kBackgroundCols = 80;

// The texts of the five outcomes.
inline constexpr std::string_view kCommandSucceeded = "command completed successfully";
inline constexpr std::string_view kCommandExitedWith = "command exited with code {}";
inline constexpr std::string_view kCommandNoExitCode = "command terminated without an exit code";
inline constexpr std::string_view kCancelledByRequest = "cancelled by request";
inline constexpr std::string_view kDeadlineElapsed = "deadline elapsed before completion";

// The cancel signal of one running task. A signal raised before anybody
// waits stays pending.
class TaskControl {
 public:
  explicit TaskControl(domain::SessionId session) : session_(session) {}

  domain::SessionId session() const { return session_; }
  // Sets the flag first, then signals, so a woken watcher sees the flag.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  bool signalled();
  // Returns early when signalled.
  void wait_for(std::chrono::milliseconds timeout);

 private:
  domain::SessionId session_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
};

class CommandBackgroundRunner final : public domain::BackgroundTaskRunner {
 public:
  CommandBackgroundRunner(std::shared_ptr<domain::PtyPort> pty,
                          std::shared_ptr<domain::Clock> clock);
  ~CommandBackgroundRunner() override;

  CommandBackgroundRunner(const CommandBackgroundRunner&) = delete;
  CommandBackgroundRunner& operator=(const CommandBackgroundRunner&) = delete;

  // A spec without a command, or a terminal that does not start, is
  // `Runner` and leaves nothing registered.
  Result<void, domain::BackgroundTaskPortError> spawn(
      const domain::BackgroundTaskSpec& spec) override;
  Result<void, domain::BackgroundTaskPortError> cancel(domain::TaskId id) override;
  std::unique_ptr<domain::CompletionStream> subscribe_completions() override;

  // The command of the last `spawn` of the task in this process, kept for
  // retries after the task has ended.
  std::optional<domain::SpawnSpec> spec_for(domain::TaskId id) const;
  // Whether a watcher runs for the task.
  bool running(domain::TaskId id) const;

  // Cancels every command, waits for their watchers and ends the
  // completion stream, for an owner that stops while others may still hold
  // the runner; later spawns fail. Idempotent; the destructor runs it.
  void shutdown();

 private:
  struct Watcher {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void run_to_completion(domain::TaskId id, std::shared_ptr<TaskControl> control,
                         std::optional<std::uint64_t> deadline_ms,
                         Sender<domain::BackgroundTaskCompletion> completions);
  void reap_finished_watchers();

  std::shared_ptr<domain::PtyPort> pty_;
  std::shared_ptr<domain::Clock> clock_;
  std::optional<Sender<domain::BackgroundTaskCompletion>> sender_;

  mutable std::mutex receiver_mutex_;
  std::optional<Receiver<domain::BackgroundTaskCompletion>> receiver_;

  mutable std::mutex controls_mutex_;
  std::map<domain::TaskId, std::shared_ptr<TaskControl>> controls_;

  mutable std::mutex specs_mutex_;
  std::map<domain::TaskId, domain::SpawnSpec> specs_;

  std::mutex watchers_mutex_;
  std::vector<Watcher> watchers_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kavo::infrastructure
