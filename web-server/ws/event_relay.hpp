// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// The core's domain events into one connection's queue, until the
// connection ends or its queue closes:
//
//   asio::co_spawn(c->ex, relay_events(c, core.raw_receiver()), asio::detached);
//   ...
//   c->relay_stop = true;
//   if (c->relay_wake) c->relay_wake->fire();
//
// Terminal output is left out: it reaches a client through its
// attachments only.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "web-server/ws/connection.hpp"

namespace kavo::web_server::ws_detail {

asio::awaitable<void> relay_events(std::shared_ptr<Connection> c,
                                   std::unique_ptr<infrastructure::RawEventReceiver> receiver);

}  // namespace kavo::web_server::ws_detail
