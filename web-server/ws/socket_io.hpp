// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// The socket's two directions: the reader takes one client frame at a
// time, the writer sends the queue's frames, batching what waits.
//
//   asio::co_spawn(c->ex, write_loop(c), asio::detached);
//   auto frame = co_await read_ws_frame(*c->socket);
//
// A write that makes no progress for the write deadline ends the
// connection; a socket the server closed itself ends quietly.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "base/result.hpp"
#include "web-server/ws/connection.hpp"
#include "web-server/ws_codec.hpp"

namespace kavo::web_server::ws_detail {

// One client frame, read with exact-size reads.
asio::awaitable<Result<WsFrame, WsFrameError>> read_ws_frame(asio::ip::tcp::socket& socket);
asio::awaitable<void> write_loop(std::shared_ptr<Connection> c);

}  // namespace kavo::web_server::ws_detail
