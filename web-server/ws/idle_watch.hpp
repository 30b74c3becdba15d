// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// Pings the client every interval; ends the reading when nothing came for
// the idle deadline while the reader waited for it:
//
//   asio::co_spawn(c->ex, watch_idle(c), asio::detached);
//   ...
//   if (c->idled) the writer's Close says "idle timeout"
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "web-server/ws/connection.hpp"

namespace kavo::web_server::ws_detail {

asio::awaitable<void> watch_idle(std::shared_ptr<Connection> c);

}  // namespace kavo::web_server::ws_detail
