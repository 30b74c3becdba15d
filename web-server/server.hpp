// A running remote-access server: it binds its listener, then builds its
// state, and owns every thread it runs on (the I/O threads of its
// connections, the worker pool the router's blocking work runs on, the
// observer of device revocations) until `stop` joins them.
//
// Each connection carries one request: its head must arrive within 30 s of
// the accept, every later read and write must progress within 30 s, and at
// most 256 connections are served at once (the accept loop waits for a free
// place). An accept that fails for want of descriptors or memory, or on an
// aborted connection, writes a line and is tried again 100 ms later.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "web-server/config.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

struct ServerOptions {
  std::size_t io_threads = 2;
  std::size_t workers = 4;
  std::chrono::milliseconds head_deadline{30'000};
  std::chrono::milliseconds progress_deadline{30'000};
  std::size_t max_connections = 256;
  // A WebSocket write that makes no progress for this long ends its
  // connection.
  std::chrono::milliseconds ws_write_deadline{60'000};
  std::shared_ptr<SecurityLogger> security_logger = std::make_shared<StderrSecurityLogger>();
  // Run once the listener is bound, before the core is built (the data
  // folder's claim of `kavo --serve`); its failure ends the start.
  std::function<std::expected<void, std::string>()> before_core;
};

class RunningServer {
 public:
  // Validates nothing: the caller checked `config`. `make_core` is called
  // only once the listener is bound. The state listens on the bound address.
  static std::expected<std::unique_ptr<RunningServer>, std::string> start(
      ServerConfig config, const std::function<ServerCore()>& make_core,
      ServerOptions options = {});
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // "http://" and the bound address.
  std::string url() const;
  const std::shared_ptr<ServerState>& state() const;
  // How many connections are being served now.
  std::size_t active_connections() const;

  // Closes the listener and every connection it accepted, joins the
  // threads, and answers the accept loop's failure if it had one.
  // Idempotent.
  std::expected<void, std::string> stop();
  // Blocks until the accept loop ends by itself (an accept failure).
  std::expected<void, std::string> wait();

  struct Impl;

 private:
  explicit RunningServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `kavo --serve` after its arguments were checked: binds, builds a backend
// core over the data folder, prints the start-up lines and serves until an
// accept failure.
std::expected<void, std::string> run_server(const ServerConfig& config);

}  // namespace kavo::web_server
