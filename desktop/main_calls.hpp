// Calls carried to the event-loop thread. A call from another thread waits
// for its result while the loop runs it on its next turn (`drain`). When the
// loop's own thread waits (`run_and_wait`: the main window's close hook,
// the runtime's last tasks after the loop ended), it keeps running the
// carried calls, so a task that needs the loop cannot hold up the one the
// loop waits for.
//
//   MainCalls calls([] { g_main_context_wakeup(...); });   // wake: run drain()
//   bool open = calls.call([&] { return find(label) != nullptr; });
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace kavo::desktop {

// Runs a task on the asynchronous runtime.
using Spawn = std::function<void(std::function<void()>)>;

class MainCalls {
 public:
  // `wake` asks the loop to call `drain` soon; it is called from any thread,
  // with no lock held. The constructing thread is the loop's.
  explicit MainCalls(std::function<void()> wake);

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_; }

  // Runs `f` on the loop thread and returns its result.
  template <class F>
  auto call(F&& f) -> decltype(f()) {
    if (on_loop_thread()) return f();
    using R = decltype(f());
    std::promise<R> done;
    auto result = done.get_future();
    post([&] {
      if constexpr (std::is_void_v<R>) {
        f();
        done.set_value();
      } else {
        done.set_value(f());
      }
    });
    return result.get();
  }

  // Runs the calls carried so far; on the loop thread.
  void drain();

  // Runs `work` through `spawn` and returns once it is done; on the loop
  // thread the carried calls run meanwhile, and none is left when it returns. Without `spawn`,
  // `work` runs on a thread of its own when called on the loop thread, else right here.
  void run_and_wait(const Spawn& spawn, std::function<void()> work);

 private:
  void post(std::function<void()> task);

  std::thread::id loop_;
  std::function<void()> wake_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kavo::desktop
