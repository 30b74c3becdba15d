#include "web-server/ws/idle_watch.hpp"

#include "web-server/security_log.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

awaitable<void> watch_idle(std::shared_ptr<Connection> c) {
  using Clock = std::chrono::steady_clock;
  while (!c->ended && !c->revoked) {
    c->idle_timer.expires_after(c->env.ping_interval);
    auto op = c->idle_timer.async_wait(ws_tuple);
    (void)co_await std::move(op);
    if (c->ended || c->revoked) break;
    if (!c->handling && Clock::now() - c->heard >= c->env.idle_deadline) {
      c->idled = true;
      c->state->log_security({SecurityLogEvent::ConnectionRefused{"websocket_idle", c->peer}});
      // The pending read ends at once; the writer still sends the Close.
      std::error_code ignored;
      c->socket->shutdown(tcp::socket::shutdown_receive, ignored);
      break;
    }
    c->queue->ping();
  }
}

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
