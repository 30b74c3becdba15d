// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// The terminal frames of one connection: open, attach, input, resize,
// detach and close, each answered before the next frame is read.
//
//   auto outcome = co_await ws_open_terminal(c, frame);
//   if (!outcome) send the error frame naming the request
//
// An attachment's reply carries the scrollback, and its output follows
// from the next sequence number on, with nothing between or twice.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "domain/ids.hpp"
#include "domain/ports/pty_port.hpp"
#include "web-server/ws/connection.hpp"
#include "web-server/ws/replies.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server::ws_detail {

// Sends the reply, then connects the terminal's output from the attachment
// on.
asio::awaitable<DtoResult<void>> reply_and_connect(Connection& c, const std::string& reply_to,
                                                   domain::SessionId session,
                                                   std::string session_text, std::uint16_t rows,
                                                   std::uint16_t cols,
                                                   domain::PtyAttachment attachment, bool gap,
                                                   std::optional<std::string> conversation);
void detach(Connection& c, domain::SessionId session);

asio::awaitable<DtoResult<void>> ws_open_terminal(Connection& c, const ClientFrame& frame);
asio::awaitable<DtoResult<void>> ws_attach_terminal(Connection& c, const ClientFrame& frame);
asio::awaitable<DtoResult<void>> ws_input(Connection& c, const ClientFrame& frame);
DtoResult<void> ws_resize(Connection& c, const ClientFrame& frame);
asio::awaitable<DtoResult<void>> ws_close(Connection& c, const ClientFrame& frame);

}  // namespace kavo::web_server::ws_detail
