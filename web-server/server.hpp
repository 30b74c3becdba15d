// A running remote-access server: it binds its listener, then builds its
// state, and owns every thread it runs on (the I/O threads of its
// connections, the worker pool the router's blocking work runs on, the
// observer of device revocations) until `stop` joins them.
//
// Each connection carries one request: its head must arrive within 30 s of
// the accept, its whole body within 30 s of the head, and every write of
// the answer must progress within 30 s; a request late past its deadline
// is answered 408. Connections take places in budgets of their own
// (admission.hpp) and never wait for one: past a full budget the server
// answers 503 at once. An accept that fails for want of descriptors or
// memory, or on an aborted connection, writes a line and is tried again
// 100 ms later.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "web-server/admission.hpp"
#include "web-server/config.hpp"
#include "web-server/state.hpp"
#include "web-server/ws_connection.hpp"

namespace kavo::web_server {

struct ServerOptions {
  std::size_t io_threads = 2;
  std::size_t workers = 4;
  std::chrono::milliseconds head_deadline{30'000};
  std::chrono::milliseconds body_deadline{30'000};
  std::chrono::milliseconds progress_deadline{30'000};
  AdmissionLimits limits;
  // A WebSocket write that makes no progress for this long ends its
  // connection.
  std::chrono::milliseconds ws_write_deadline{60'000};
  // A WebSocket is pinged this often, and closed when no frame (a pong
  // included) came for the idle deadline while it waited for one.
  std::chrono::milliseconds ws_ping_interval{20'000};
  std::chrono::milliseconds ws_idle_deadline{60'000};
  // The frames queued for one socket, and for all together.
  std::size_t ws_queue_bytes = std::size_t{8} << 20;
  std::size_t ws_total_queue_bytes = std::size_t{128} << 20;
  // Hand freed memory back to the system after a large queue is dropped.
  bool trim_after_release = true;
  std::shared_ptr<SecurityLogger> security_logger = std::make_shared<StderrSecurityLogger>();
  // Lines per kind and reason per window, beyond which they are counted.
  std::chrono::milliseconds security_log_window{10'000};
  std::size_t security_log_burst = 20;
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
  // How many connections hold a place now, and in which budget.
  std::size_t active_connections() const;
  AdmissionCounts admission_counts() const;
  // The WebSocket frames queued now in all, and the most ever queued.
  WsQueueBudget::Figures queued() const;

  // Closes the listener and every connection it accepted, joins the
  // threads, and answers the accept loop's failure if it had one.
  // Idempotent.
  std::expected<void, std::string> stop();
  // Blocks until the accept loop ends (an accept failure, or
  // `request_stop`), then stops.
  std::expected<void, std::string> wait();
  // Ends the accept loop without waiting for it, from any thread.
  void request_stop();

  struct Impl;

 private:
  explicit RunningServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A stop asked of `kavo --serve` from outside, from any thread; asked before
// the server runs, it stops the server as soon as it has started.
class ServeStop {
 public:
  void request();

 private:
  friend std::expected<void, std::string> run_server(const ServerConfig&, ServeStop*);
  // The running server, or none; a request that came first stops it here.
  void attach(RunningServer* server);

  std::mutex mu_;
  bool requested_ = false;
  RunningServer* server_ = nullptr;
};

// `kavo --serve` after its arguments were checked: binds, builds a backend
// core over the data folder, prints the start-up lines and serves until an
// accept failure or `stop`. Then, as the window's exit does, it ends what
// it started: its terminals' programs, the model servers that stop with
// the application, the downloads under way.
std::expected<void, std::string> run_server(const ServerConfig& config,
                                            ServeStop* stop = nullptr);

}  // namespace kavo::web_server
