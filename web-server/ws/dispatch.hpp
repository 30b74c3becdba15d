// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// One client frame to its handler by kind, its failure answered with an
// error frame naming the request:
//
//   c.handling = true;
//   co_await handle_client_frame(c, std::move(frame));
#pragma once

#include <asio/awaitable.hpp>

#include "web-server/ws/connection.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server::ws_detail {

asio::awaitable<void> handle_client_frame(Connection& c, ClientFrame frame);

}  // namespace kavo::web_server::ws_detail
