// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// Wakes one coroutine of a connection's strand from any thread:
//
//   auto ready = std::make_shared<Signal>(strand_executor);
//   post(pool, [ready] { work(); ready->notify(); });   // any thread
//   co_await ready->wait();                             // on the strand
//
// A notification that comes before the wait is kept.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

using asio::awaitable;
using Executor = asio::any_io_executor;
// Completion as a tuple: a socket's failure is a value to look at, not an
// exception.
inline const auto ws_tuple = asio::experimental::as_tuple(asio::use_awaitable);

class Signal : public std::enable_shared_from_this<Signal> {
 public:
  explicit Signal(Executor ex) : ex_(ex), timer_(ex) {}

  void notify() {
    asio::post(ex_, [self = shared_from_this()] { self->fire(); });
  }
  // On the strand.
  void fire() {
    pending_ = true;
    timer_.cancel();
  }
  awaitable<void> wait() {
    if (!pending_) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      auto op = timer_.async_wait(ws_tuple);
      (void)co_await std::move(op);
    }
    pending_ = false;
  }

 private:
  Executor ex_;
  asio::steady_timer timer_;
  bool pending_ = false;
};

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
