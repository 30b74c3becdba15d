// The WebSocket door at `/api/ws`: the upgrade's checks and answer, then
// the connection itself. Per socket a queue of at most 512 frames and a
// bound in bytes that only its writer empties, all sockets' queues under
// one bound together; the reader takes one client frame at a time and
// handles it to the end (terminals, agent launches) before the next; a
// relay pushes the core's domain events; one pump thread per terminal
// attachment feeds terminal output.
//
// A revocation (or the server's stop) shuts the socket at once, dropping
// what was queued and any reply in progress; a client's own Close drains
// the queue first. A write that makes no progress for the write deadline
// ends the connection. The server pings each socket; one whose client
// sent nothing (a pong included) for the idle deadline while the server
// waited for it gets a Close frame and ends.
#pragma once

// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/device.hpp"
#include "web-server/address.hpp"
#include "web-server/admission.hpp"
#include "web-server/http.hpp"
#include "web-server/ws/queue_budget.hpp"
#include "web-server/ws/upgrade.hpp"

namespace kavo::web_server {

class ServerState;

struct WsEnv {
  asio::thread_pool* workers = nullptr;
  std::chrono::milliseconds write_deadline{60'000};
  std::chrono::milliseconds ping_interval{20'000};
  std::chrono::milliseconds idle_deadline{60'000};
  std::size_t queue_bytes = std::size_t{8} << 20;
  std::shared_ptr<WsQueueBudget> budget = std::make_shared<WsQueueBudget>(std::size_t{128} << 20, false);
  // Takes a WebSocket's place for the device once the upgrade is valid;
  // the refusal when there is none. None: no limit.
  std::function<std::optional<Admission::Refusal>(domain::DeviceId)> admit;
};

// Validates, answers, and runs the connection on the socket's strand until
// it ends; the connection's error text, if it failed.
asio::awaitable<std::optional<std::string>> handle_ws_upgrade(
    std::shared_ptr<asio::ip::tcp::socket> socket, IpAddress peer,
    std::shared_ptr<ServerState> state, std::shared_ptr<HttpRequestHead> head, WsEnv env);

}  // namespace kavo::web_server
