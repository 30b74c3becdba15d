// The core's background workers, each owned and joined by the core: the
// inbox sweeper, the completion dispatcher with its retry timer and its
// pool of wake retries. A finished background command reaches its owner
// through the dispatcher: an inbox item, then a wake. A busy owner is
// woken again every retry period for as long as it stays busy; a full
// inbox is offered the completion again every retry period until it takes
// it. Retries run on one timer thread and a fixed pool of wake threads,
// never a thread per retry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/background_task/sink.hpp"
#include "infrastructure/scheduler/channel.hpp"

namespace kavo::backend::core {

struct WorkerSettings {
  std::chrono::milliseconds sweep_period{1000};
  std::chrono::milliseconds retry_delay{1000};
  std::size_t wake_threads = 8;
};

// Runs each action once its time has come, on one thread. Stopping drops
// the actions not yet due and joins the thread.
class RetryTimer {
 public:
  RetryTimer();
  ~RetryTimer();
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;

  // False once stopped.
  bool schedule(std::chrono::milliseconds delay, std::function<void()> action);
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

// A fixed number of threads taking actions in order. Stopping lets the
// running actions end, drops the waiting ones and joins the threads.
class WorkPool {
 public:
  explicit WorkPool(std::size_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  bool submit(std::function<void()> action);
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Calls `sweep` at once, then every period, until stopped.
class InboxSweeper {
 public:
  InboxSweeper(std::function<void()> sweep, std::chrono::milliseconds period);
  ~InboxSweeper();
  InboxSweeper(const InboxSweeper&) = delete;
  InboxSweeper& operator=(const InboxSweeper&) = delete;
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;
};

using ReadyMessage = infrastructure::BackgroundTaskReadyToDeliver;

class CompletionDispatcher {
 public:
  CompletionDispatcher(std::shared_ptr<domain::Clock> clock,
                       std::shared_ptr<domain::ProjectStore> projects,
                       std::shared_ptr<domain::AgentWakePort> wake,
                       std::shared_ptr<domain::AgentInbox> inbox,
                       infrastructure::Receiver<ReadyMessage> queue,
                       infrastructure::Sender<ReadyMessage> requeue, WorkerSettings settings);
  ~CompletionDispatcher();
  CompletionDispatcher(const CompletionDispatcher&) = delete;
  CompletionDispatcher& operator=(const CompletionDispatcher&) = delete;

  // Closes the completion queue, joins the dispatcher, the timer and the
  // wake pool. Idempotent.
  void stop();

 private:
  // A task's state while the dispatcher handles it: a message for a task
  // in hand is a second offer of the same completion and is dropped.
  enum class InHand { Handling, ReadyRetry, ReadyResent };

  void run(infrastructure::Receiver<ReadyMessage> queue);
  void handle(const ReadyMessage& message);
  bool take(const ReadyMessage& message);
  void release(domain::TaskId task);
  void schedule_ready_retry(const ReadyMessage& message);
  void schedule_wake_retry(domain::Project project, ReadyMessage message);
  void wake_retry(domain::Project project, ReadyMessage message);

  std::shared_ptr<domain::Clock> clock_;
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::AgentWakePort> wake_;
  std::shared_ptr<domain::AgentInbox> inbox_;
  infrastructure::Sender<ReadyMessage> requeue_;
  WorkerSettings settings_;

  std::mutex in_hand_mutex_;
  std::map<domain::TaskId, InHand> in_hand_;

  RetryTimer timer_;
  WorkPool wake_pool_;
  std::once_flag stopped_;
  std::thread thread_;
};

}  // namespace kavo::backend::core
