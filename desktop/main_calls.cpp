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
  const bool serve = on_loop_thread();
  if (!spawn && !serve) {
    work();
    return;
  }
  bool done = false;
  auto finish = [this, &done, work = std::move(work)] {
    work();
    // Notified under the lock: the waiter, and this object, may be gone
    // right after it is released.
    std::lock_guard lock(mu_);
    done = true;
    cv_.notify_all();
  };
  std::thread own;
  if (spawn)
    spawn(std::move(finish));
  else
    own = std::thread(std::move(finish));
  {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return done || (serve && !queue_.empty()); });
      // Calls carried before the work ended still run here: the loop may
      // not turn again (after it has ended) to run them.
      if (!serve || queue_.empty()) break;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  if (own.joinable()) own.join();
}

}  // namespace kavo::desktop
