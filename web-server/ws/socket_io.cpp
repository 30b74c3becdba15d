#include "web-server/ws/socket_io.hpp"

#include <fmt/core.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <string>
#include <vector>

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The frames one socket write takes at most, when more wait.
constexpr std::size_t kWriteBatchBytes = std::size_t{256} << 10;

awaitable<Result<WsFrame, WsFrameError>> read_ws_frame(tcp::socket& socket) {
  const WsFrameError incomplete{WsFrameError::Incomplete{}};
  std::vector<std::uint8_t> bytes(2);
  {
    auto op = asio::async_read(socket, asio::buffer(bytes), ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return std::unexpected(incomplete);
  }
  const std::size_t rest = ws_header_rest(bytes[1]);
  bytes.resize(2 + rest);
  if (rest > 0) {
    auto op = asio::async_read(socket, asio::buffer(bytes.data() + 2, rest), ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return std::unexpected(incomplete);
  }
  auto size = decoded_payload_len(bytes);
  if (!size) co_return std::unexpected(size.error());
  if (*size > kMaxClientPayload)
    co_return std::unexpected(WsFrameError{WsFrameError::PayloadTooLarge{}});
  const std::size_t header = bytes.size();
  bytes.resize(header + *size);
  if (*size > 0) {
    auto op = asio::async_read(socket, asio::buffer(bytes.data() + header, *size), ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return std::unexpected(incomplete);
  }
  co_return decode_client_ws_frame(bytes);
}

namespace {

// Writes all of `bytes`, each write that makes progress moving the
// deadline on; the failure's text.
awaitable<std::optional<std::string>> write_whole(Connection& c, const std::string& bytes) {
  std::size_t written = 0;
  std::optional<std::string> failure;
  while (written < bytes.size()) {
    c.write_timer.expires_after(c.env.write_deadline);
    c.write_timer.async_wait([weak = c.weak_from_this()](const std::error_code& e) {
      auto conn = weak.lock();
      if (e || !conn) return;
      conn->write_timed_out = true;
      std::error_code ignored;
      conn->socket->close(ignored);
    });
    auto op = c.socket->async_write_some(asio::buffer(bytes.data() + written, bytes.size() - written),
                                         ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec || n == 0) {
      failure = c.write_timed_out
                    ? fmt::format("failed to write websocket frame: no progress for {} ms",
                                  c.env.write_deadline.count())
                    : fmt::format("failed to write websocket frame: {}", ec.message());
      break;
    }
    written += n;
  }
  c.write_timer.cancel();
  co_return failure;
}

}  // namespace

awaitable<void> write_loop(std::shared_ptr<Connection> c) {
  for (;;) {
    auto next_op = c->queue->pop();
    auto next = co_await std::move(next_op);
    if (!next) break;
    std::string bytes = encode_ws_frame(next->opcode, next->payload);
    // What queued up meanwhile goes out in the same write, each frame
    // whole and in order: one system call for many frames when the
    // client is behind.
    if (next->opcode == WsOpcode::Text) {
      for (const std::string& more : c->queue->take_ready(kWriteBatchBytes)) {
        bytes += ws_frame_header(WsOpcode::Text, more.size());
        bytes += more;
      }
    }
    auto op = write_whole(*c, bytes);
    auto failure = co_await std::move(op);
    if (failure) {
      // A socket the server closed itself (a revocation, its stop) ends
      // quietly.
      if (!c->revoked && (c->write_timed_out || c->socket->is_open()))
        c->writer_error = std::move(failure);
      break;
    }
    if (next->opcode == WsOpcode::Close) break;
  }
  // Later senders meet a closed queue; the sending direction ends.
  c->queue->drop();
  std::error_code ignored;
  c->socket->shutdown(tcp::socket::shutdown_send, ignored);
  c->writer_ended = true;
  c->writer_done->fire();
}

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
