#include "web-server/ws_connection.hpp"

#include <fmt/core.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <mutex>
#include <string>

#include "web-server/security_log.hpp"
#include "web-server/state.hpp"
#include "web-server/ws/connection.hpp"
#include "web-server/ws/dispatch.hpp"
#include "web-server/ws/event_relay.hpp"
#include "web-server/ws/idle_watch.hpp"
#include "web-server/ws/signal.hpp"
#include "web-server/ws/socket_io.hpp"

namespace kavo::web_server {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Named, not anonymous: the unity build puts this file beside server.cpp.
namespace ws_detail {

// A Close frame's payload: the status code, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
  out += reason;
  return out;
}

awaitable<std::optional<std::string>> run_ws_connection(std::shared_ptr<Connection> c) {
  ServerState& state = *c->state;
  const auto registration = state.connections().register_(
      c->device, [weak = std::weak_ptr<Connection>(c), ex = c->ex] {
        asio::post(ex, [weak] {
          if (auto conn = weak.lock()) conn->shut();
        });
      });
  // A queue past the server's whole bound lets go here: the client is
  // furthest behind of all, so it loses its socket.
  c->queue->on_overflow([weak = std::weak_ptr<Connection>(c),
                         queue = std::weak_ptr<FrameQueue>(c->queue), ex = c->ex] {
    // The bytes go back at once, for the push that asked for them.
    if (auto q = queue.lock()) q->drop();
    asio::post(ex, [weak] {
      auto conn = weak.lock();
      if (!conn || conn->revoked) return;
      conn->state->log_security({SecurityLogEvent::ConnectionRefused{"websocket_queue_overflow", conn->peer}});
      conn->shut();
    });
  });
  if (auto receiver = state.core().raw_receiver())
    asio::co_spawn(c->ex, relay_events(c, std::move(receiver)), asio::detached);
  asio::co_spawn(c->ex, write_loop(c), asio::detached);
  asio::co_spawn(c->ex, watch_idle(c), asio::detached);

  while (!c->revoked) {
    auto read_op = read_ws_frame(*c->socket);
    auto frame = co_await std::move(read_op);
    if (c->revoked || c->idled || !c->socket->is_open()) break;
    c->heard = std::chrono::steady_clock::now();
    if (!frame) {
      auto sent = c->send(ServerFrame::error(std::nullopt, std::nullopt, "WS_PROTOCOL",
                                             frame.error().message()));
      (void)co_await std::move(sent);
      break;
    }
    if (frame->opcode == WsOpcode::Close) break;
    if (frame->opcode == WsOpcode::Pong) continue;
    if (frame->opcode == WsOpcode::Ping) {
      auto sent = c->send(ServerFrame::pong());
      (void)co_await std::move(sent);
      continue;
    }
    if (frame->opcode == WsOpcode::Binary) {
      auto sent = c->send(ServerFrame::error(std::nullopt, std::nullopt, "UNSUPPORTED",
                                             "binary websocket frames are not supported"));
      (void)co_await std::move(sent);
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(frame->payload.data()),
                                frame->payload.size());
    auto parsed = parse_client_frame(text);
    if (!parsed) {
      auto sent = c->send(ServerFrame::error(std::nullopt, std::nullopt, "INVALID",
                                             "invalid client frame JSON: " + parsed.error()));
      (void)co_await std::move(sent);
      continue;
    }
    c->handling = true;
    auto handled = handle_client_frame(*c, std::move(*parsed));
    co_await std::move(handled);
    c->handling = false;
    c->heard = std::chrono::steady_clock::now();
  }

  {
    std::lock_guard lock(c->attachments_mu);
    for (const auto& [session, generation] : c->attachments)
      state.terminal_output()->unregister_if(session, generation);
    c->attachments.clear();
  }
  state.connections().unregister(registration.device, registration.id);
  c->relay_stop = true;
  if (c->relay_wake) c->relay_wake->fire();
  c->ended = true;
  c->idle_timer.cancel();
  if (c->idled)
    c->queue->finish(close_payload(1001, "idle timeout"));
  else
    c->queue->finish();
  while (!c->writer_ended) {
    auto waited = c->writer_done->wait();
    co_await std::move(waited);
  }
  co_return c->writer_error;
}

}  // namespace ws_detail

asio::awaitable<std::optional<std::string>> handle_ws_upgrade(
    std::shared_ptr<asio::ip::tcp::socket> socket, IpAddress peer,
    std::shared_ptr<ServerState> state, std::shared_ptr<HttpRequestHead> head, WsEnv env) {
  using Checked = std::variant<ValidatedUpgrade, HttpResponse>;
  const auto ex = socket->get_executor();
  auto done = std::make_shared<ws_detail::Signal>(ex);
  auto result = std::make_shared<std::optional<Checked>>();
  asio::post(*env.workers, [state, head, peer, done, result] {
    *result = validate_ws_upgrade(head->headers, peer, *state);
    done->notify();
  });
  // The job's one notification is kept if it comes first; the post to the
  // strand orders its write before this read.
  {
    auto waited = done->wait();
    co_await std::move(waited);
  }
  if (auto* refused = std::get_if<HttpResponse>(&**result)) {
    const std::string bytes = serialize_response(*refused);
    auto op = asio::async_write(*socket, asio::buffer(bytes), ws_detail::ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return fmt::format("failed to write response: {}", ec.message());
    co_return std::nullopt;
  }
  auto& accepted = std::get<ValidatedUpgrade>(**result);
  if (auto refused = env.admit ? env.admit(accepted.device.device_id) : std::nullopt) {
    const bool device = *refused == Admission::Refusal::DeviceFull;
    state->log_security({SecurityLogEvent::ConnectionRefused{
        device ? "websocket_device_limit" : "websocket_budget", peer}});
    HttpResponse r = device ? error_response(429, "TOO_MANY_CONNECTIONS",
                                             "too many websockets for this device", accepted.origin)
                            : error_response(503, "UNAVAILABLE", "server busy, retry later",
                                             accepted.origin);
    r.headers.set("retry-after", "5");
    const std::string bytes = serialize_response(r);
    auto op = asio::async_write(*socket, asio::buffer(bytes), ws_detail::ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return fmt::format("failed to write response: {}", ec.message());
    co_return std::nullopt;
  }
  const std::string answer = ws_upgrade_answer(accepted.accept);
  {
    auto op = asio::async_write(*socket, asio::buffer(answer), ws_detail::ws_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return "failed to write websocket upgrade: " + ec.message();
  }
  auto conn = std::make_shared<ws_detail::Connection>(socket, state, std::move(env),
                                                      accepted.device.device_id, peer);
  auto run = ws_detail::run_ws_connection(conn);
  co_return co_await std::move(run);
}

#pragma GCC diagnostic pop

}  // namespace kavo::web_server
