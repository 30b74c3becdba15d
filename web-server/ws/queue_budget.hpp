// The bound of every WebSocket's queued frames together, shared by the
// server's sockets:
//
//   auto budget = std::make_shared<WsQueueBudget>(128 << 20, true);
//   budget->enrol(holder);                  // one holder per socket's queue
//   if (!budget->reserve(*holder, n)) ...   // refused: no room, even after
//                                           // the fullest queue let go
//   budget->release(n, false);              // the writer sent the frame
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kavo::web_server {

// The bound of every socket's queued frames together. A socket whose push
// would pass it makes the socket holding most let go of its queue (and
// close) first, so that one client far behind never costs the others
// their output; the one holding most is refused instead.
class WsQueueBudget {
 public:
  struct Figures {
    std::size_t bytes = 0;
    std::size_t peak = 0;
  };
  // One socket's part: what it holds now, and how it is made to let go.
  struct Holder {
    std::atomic<std::size_t> bytes{0};
    std::function<void()> overflow;
  };

  WsQueueBudget(std::size_t limit, bool trim_after_release)
      : limit_(limit), trim_(trim_after_release) {}

  void enrol(const std::shared_ptr<Holder>& holder);
  // Takes `n` bytes for `who`; false when there is no room.
  bool reserve(const Holder& who, std::size_t n);
  // Takes `n` bytes past the bound: a sink's last small frame.
  void force(std::size_t n);
  // `whole`: a queue dropped at once, whose memory goes back to the system
  // when it was large.
  void release(std::size_t n, bool whole);
  Figures figures() const;

 private:
  std::size_t limit_;
  bool trim_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> peak_{0};
  std::atomic<std::size_t> untrimmed_{0};
  std::atomic<bool> trimming_{false};
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Holder>> holders_;
};

}  // namespace kavo::web_server
