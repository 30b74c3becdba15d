#include "desktop/main_calls.hpp"

namespace kavo::desktop {

MainCalls::MainCalls(std::function<void()> wake)
    : loop_(std::this_thread::get_id()), wake_(std::move(wake)) {}

void MainCalls::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
  wake_();
}

void MainCalls::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void MainCalls::run_and_wait(const Spawn& spawn, std::function<void()> work) {
  if (!spawn) {
    work();
    return;
  }
  bool done = false;
  spawn([this, &done, work = std::move(work)] {
    work();
    // Notified under the lock: the waiter, and this object, may be gone
    // right after it is released.
    std::lock_guard lock(mu_);
    done = true;
    cv_.notify_all();
  });
  const bool serve = on_loop_thread();
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return done || (serve && !queue_.empty()); });
    if (done) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace kavo::desktop
