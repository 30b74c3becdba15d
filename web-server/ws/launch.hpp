// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// The agent launch frame: launches on a worker, then attaches the
// connection to the agent's terminal as a terminal's open does.
//
//   auto outcome = co_await ws_launch_agent(c, frame);
#pragma once

#include <asio/awaitable.hpp>

#include "web-server/ws/connection.hpp"
#include "web-server/ws/replies.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server::ws_detail {

asio::awaitable<DtoResult<void>> ws_launch_agent(Connection& c, const ClientFrame& frame);

}  // namespace kavo::web_server::ws_detail
