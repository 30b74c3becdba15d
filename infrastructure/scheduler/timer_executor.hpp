// Where AsyncScheduler arms its timers: an Asio executor (an io_context's,
// a thread pool's). Kept apart so that only the composition root and the
// tests include Asio.
#pragma once

#include <asio/any_io_executor.hpp>

namespace kavo::infrastructure {

struct TimerExecutor {
  asio::any_io_executor executor;
};

}  // namespace kavo::infrastructure
