#include "backend/core/workers.hpp"

#include <fmt/core.h>

#include "diag/diag.hpp"
#include "domain/ports/agent_inbox.hpp"
#include "domain/ports/agent_wake_port.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::backend::core {

RetryTimer::RetryTimer() : thread_([this] { run(); }) {}

RetryTimer::~RetryTimer() { stop(); }

bool RetryTimer::schedule(std::chrono::milliseconds delay, std::function<void()> action) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    due_.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
  }
  changed_.notify_all();
  return true;
}

void RetryTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    due_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RetryTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = due_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      changed_.wait_until(lock, first);
      continue;
    }
    auto action = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    lock.unlock();
    action();
    lock.lock();
  }
}

WorkPool::WorkPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() { stop(); }

bool WorkPool::submit(std::function<void()> action) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(action));
  }
  changed_.notify_one();
  return true;
}

void WorkPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    auto action = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    action();
    lock.lock();
  }
}

InboxSweeper::InboxSweeper(std::function<void()> sweep, std::chrono::milliseconds period)
    : thread_([this, sweep = std::move(sweep), period] {
        std::unique_lock lock(mutex_);
        auto next = std::chrono::steady_clock::now();
        while (!stopping_) {
          lock.unlock();
          sweep();
          lock.lock();
          // Ticks that fell due during a long sweep come back to back.
          next += period;
          changed_.wait_until(lock, next, [&] { return stopping_; });
        }
      }) {}

InboxSweeper::~InboxSweeper() { stop(); }

void InboxSweeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

CompletionDispatcher::CompletionDispatcher(std::shared_ptr<domain::Clock> clock,
                                           std::shared_ptr<domain::ProjectStore> projects,
                                           std::shared_ptr<domain::AgentWakePort> wake,
                                           std::shared_ptr<domain::AgentInbox> inbox,
                                           infrastructure::Receiver<ReadyMessage> queue,
                                           infrastructure::Sender<ReadyMessage> requeue,
                                           WorkerSettings settings)
    : clock_(std::move(clock)),
      projects_(std::move(projects)),
      wake_(std::move(wake)),
      inbox_(std::move(inbox)),
      requeue_(std::move(requeue)),
      settings_(settings),
      wake_pool_(settings.wake_threads),
      thread_([this, q = std::move(queue)]() mutable { run(std::move(q)); }) {}

CompletionDispatcher::~CompletionDispatcher() { stop(); }

void CompletionDispatcher::stop() {
  std::call_once(stopped_, [this] {
    requeue_.close();
    if (thread_.joinable()) thread_.join();
    timer_.stop();
    wake_pool_.stop();
  });
}

void CompletionDispatcher::run(infrastructure::Receiver<ReadyMessage> queue) {
  while (auto message = queue.next()) handle(*message);
}

bool CompletionDispatcher::take(const ReadyMessage& message) {
  std::lock_guard lock(in_hand_mutex_);
  const auto [it, fresh] = in_hand_.emplace(message.task_id, InHand::Handling);
  if (fresh) return true;
  if (it->second != InHand::ReadyResent) return false;
  it->second = InHand::Handling;
  return true;
}

void CompletionDispatcher::release(domain::TaskId task) {
  std::lock_guard lock(in_hand_mutex_);
  in_hand_.erase(task);
}

void CompletionDispatcher::schedule_ready_retry(const ReadyMessage& message) {
  {
    std::lock_guard lock(in_hand_mutex_);
    in_hand_[message.task_id] = InHand::ReadyRetry;
  }
  const bool scheduled = timer_.schedule(settings_.retry_delay, [this, message] {
    {
      std::lock_guard lock(in_hand_mutex_);
      in_hand_[message.task_id] = InHand::ReadyResent;
    }
    if (!requeue_.send(message)) release(message.task_id);
  });
  if (!scheduled) release(message.task_id);
}

void CompletionDispatcher::schedule_wake_retry(domain::Project project, ReadyMessage message) {
  const bool scheduled = timer_.schedule(
      settings_.retry_delay, [this, project = std::move(project), message]() mutable {
        if (!wake_pool_.submit([this, project = std::move(project), message]() mutable {
              wake_retry(std::move(project), message);
            }))
          release(message.task_id);
      });
  if (!scheduled) release(message.task_id);
}

void CompletionDispatcher::wake_retry(domain::Project project, ReadyMessage message) {
  auto woken = wake_->wake_agent(project, message.owner_agent_id,
                                 domain::WakeReason::BackgroundCompletion{message.task_id});
  if (woken) {
    release(message.task_id);
    return;
  }
  if (std::holds_alternative<domain::WakeError::AgentBusy>(woken.error().value)) {
    schedule_wake_retry(std::move(project), message);
    return;
  }
  diag::diag(fmt::format("[background-task] completion wake retry failed: task={} owner={} err={}",
                         message.task_id, message.owner_agent_id, woken.error().message()));
  release(message.task_id);
}

void CompletionDispatcher::handle(const ReadyMessage& message) {
  if (!take(message)) return;
  const std::int64_t now = clock_->now_millis();
  domain::InboxItem item;
  item.id = domain::TicketId::new_random();
  item.target_agent_id = message.owner_agent_id;
  item.kind = domain::InboxItemKind::BackgroundCompletion;
  item.source = domain::InboxSource{domain::InboxSource::BackgroundTask{message.task_id}};
  item.text = fmt::format("Background task {} completed.", message.task_id);
  item.reference = fmt::format("{}", message.task_id);
  item.created_at_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);

  const domain::RuntimeAgentKey key{message.project_id, message.owner_agent_id};
  auto receipt = inbox_->enqueue_message(key, std::move(item));
  if (!receipt) {
    if (std::holds_alternative<domain::InboxError::InboxFull>(receipt.error().value)) {
      diag::diag(
          fmt::format("[background-task] completion inbox full but durable: task={} owner={}",
                      message.task_id, message.owner_agent_id));
      schedule_ready_retry(message);
      return;
    }
    diag::diag(
        fmt::format("[background-task] completion inbox enqueue failed: task={} owner={} err={}",
                    message.task_id, message.owner_agent_id, receipt.error().message()));
    release(message.task_id);
    return;
  }
  if (receipt->status == domain::InboxReceiptStatus::FullDurable) {
    diag::diag(fmt::format("[background-task] completion deferred: task={} owner={} queue_depth={}",
                           message.task_id, message.owner_agent_id, receipt->depth));
    schedule_ready_retry(message);
    return;
  }

  auto project = projects_->load_project(message.project_id);
  if (!project) {
    diag::diag(fmt::format(
        "[background-task] completion wake skipped: project={} task={} owner={} err={}",
        message.project_id, message.task_id, message.owner_agent_id, project.error().message()));
    release(message.task_id);
    return;
  }
  auto woken = wake_->wake_agent(*project, message.owner_agent_id,
                                 domain::WakeReason::BackgroundCompletion{message.task_id});
  if (woken) {
    release(message.task_id);
    return;
  }
  if (std::holds_alternative<domain::WakeError::AgentBusy>(woken.error().value)) {
    diag::diag(fmt::format("[background-task] completion wake postponed: task={} owner={}",
                           message.task_id, message.owner_agent_id));
    schedule_wake_retry(std::move(*project), message);
    return;
  }
  diag::diag(fmt::format("[background-task] completion wake failed: task={} owner={} err={}",
                         message.task_id, message.owner_agent_id, woken.error().message()));
  release(message.task_id);
}

}  // namespace kavo::backend::core
