// The WebSocket door at `/api/ws`: the upgrade's checks and answer, then
// the connection itself. Per socket a queue of at most 512 frames that
// only its writer empties; the reader takes one client frame at a time and
// handles it to the end (terminals, agent launches) before the next; a
// relay pushes the core's domain events; one pump thread per terminal
// attachment feeds terminal output.
//
// A revocation (or the server's stop) shuts the socket at once, dropping
// what was queued and any reply in progress; a client's own Close drains
// the queue first. A write that makes no progress for the write deadline
// ends the connection.
#pragma once

// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "domain/device.hpp"
#include "web-server/address.hpp"
#include "web-server/http.hpp"

namespace kavo::web_server {

class ServerState;

struct WsEnv {
  asio::thread_pool* workers = nullptr;
  std::chrono::milliseconds write_deadline{60'000};
};

struct ValidatedUpgrade {
  std::string accept;
  domain::PairedDevice device;
  std::optional<std::string> origin;
};

// The checks in their order, the first failure deciding (logged as a
// security event). Blocks on the device store: run it on a worker.
std::variant<ValidatedUpgrade, HttpResponse> validate_ws_upgrade(const HeaderMap& headers,
                                                                 const IpAddress& peer,
                                                                 ServerState& state);

// The `101` answer's bytes.
std::string ws_upgrade_answer(std::string_view accept);

// Validates, answers, and runs the connection on the socket's strand until
// it ends; the connection's error text, if it failed.
asio::awaitable<std::optional<std::string>> handle_ws_upgrade(
    std::shared_ptr<asio::ip::tcp::socket> socket, IpAddress peer,
    std::shared_ptr<ServerState> state, std::shared_ptr<HttpRequestHead> head, WsEnv env);

}  // namespace kavo::web_server
