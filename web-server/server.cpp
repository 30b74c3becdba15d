#include "web-server/server.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/core/modules/shared.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/events.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/fs/instance_claim.hpp"
#include "web-server/router.hpp"
#include "web-server/session.hpp"
#include "web-server/ws_connection.hpp"

namespace kavo::web_server {

namespace {

using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
const auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kMaxRequestBytes = 1'048'576;
constexpr std::size_t kWriteChunk = 64 * 1024;

IpAddress to_ip(const asio::ip::address& a) {
  IpAddress out;
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  } else {
    out.v6 = true;
    const auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  }
  return out;
}

asio::ip::address to_asio(const IpAddress& ip) {
  if (!ip.v6) return asio::ip::address_v4({ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]});
  asio::ip::address_v6::bytes_type b;
  std::copy(ip.bytes.begin(), ip.bytes.end(), b.begin());
  return asio::ip::address_v6(b);
}

// Written at once and never waited for: the answer is small and the
// socket's buffer takes it, or the peer that reads nothing does without.
void answer_now(tcp::socket& socket, const HttpResponse& response) {
  const std::string bytes = serialize_response(response);
  (void)::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

HttpResponse busy_response() {
  HttpResponse r = error_response(503, "UNAVAILABLE", "server busy, retry later", std::nullopt);
  r.headers.set("retry-after", "5");
  return r;
}

bool transient_accept_error(const std::error_code& ec) {
  const int v = ec.value();
  return ec.category() == asio::system_category() &&
         (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM || v == ECONNABORTED);
}

// Watches the device revocations on a thread of its own: closes the live
// connections of a revoked device, of every device on a revoke-all, and
// after a lag those of devices the store no longer holds.
class RevocationObserver {
 public:
  RevocationObserver(std::shared_ptr<ServerState> state,
                     std::unique_ptr<infrastructure::RawEventReceiver> receiver)
      : state_(std::move(state)), receiver_(std::move(receiver)) {
    thread_ = std::thread([this] { run(); });
  }
  ~RevocationObserver() {
    {
      std::lock_guard lock(wake_->mutex);
      wake_->stop = true;
    }
    wake_->cv.notify_all();
    thread_.join();
  }

 private:
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    bool stop = false;
  };

  void run() {
    using R = infrastructure::RawEventReceiver;
    for (;;) {
      auto next = receiver_->try_next();
      if (auto* e = std::get_if<domain::DomainEvent>(&next)) {
        if (auto* one = std::get_if<domain::DomainEvent::DeviceRevoked>(&e->value)) {
          state_->forget_sessions();
          state_->connections().close_device(one->device_id);
        } else if (std::holds_alternative<domain::DomainEvent::AllDevicesRevoked>(e->value)) {
          state_->forget_sessions();
          state_->connections().close_all();
        }
        continue;
      }
      if (std::holds_alternative<R::Lagged>(next)) {
        state_->forget_sessions();
        state_->close_unstored_devices();
        continue;
      }
      if (std::holds_alternative<R::Closed>(next)) return;
      std::unique_lock lock(wake_->mutex);
      wake_->ready = false;
      lock.unlock();
      receiver_->on_ready([wake = wake_] {
        {
          std::lock_guard l(wake->mutex);
          wake->ready = true;
        }
        wake->cv.notify_all();
      });
      lock.lock();
      wake_->cv.wait(lock, [&] { return wake_->ready || wake_->stop; });
      if (wake_->stop) return;
    }
  }

  std::shared_ptr<ServerState> state_;
  std::unique_ptr<infrastructure::RawEventReceiver> receiver_;
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  std::thread thread_;
};

}  // namespace

struct RunningServer::Impl {
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)),
        workers(options.workers),
        acceptor(io),
        loop_strand(asio::make_strand(io)),
        slot_timer(loop_strand),
        work(asio::make_work_guard(io)),
        admission(options.limits),
        queue_budget(std::make_shared<WsQueueBudget>(options.ws_total_queue_bytes,
                                                     options.trim_after_release)) {}

  ServerOptions options;
  asio::io_context io;
  asio::thread_pool workers;
  tcp::acceptor acceptor;
  asio::strand<asio::io_context::executor_type> loop_strand;
  asio::steady_timer slot_timer;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::shared_ptr<ServerState> state;
  std::unique_ptr<RevocationObserver> observer;
  std::string url;

  // On the loop strand.
  bool stopping = false;
  Admission admission;
  std::shared_ptr<WsQueueBudget> queue_budget;

  std::mutex live_mutex;
  // Set by stop: a connection that registers later closes at once.
  bool closing = false;
  std::uint64_t next_live = 0;
  std::map<std::uint64_t, std::function<void()>> live;

  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool loop_ended = false;
  std::optional<std::string> loop_error;
  bool stopped = false;

  awaitable<void> accept_loop();
  awaitable<void> serve(tcp::socket socket);
  // `request` lives in the calling coroutine's frame.
  awaitable<HttpResponse> on_workers(HttpRequest& request, IpAddress peer);
  void end_loop(std::optional<std::string> error) {
    {
      std::lock_guard lock(end_mutex);
      loop_ended = true;
      loop_error = std::move(error);
    }
    end_cv.notify_all();
  }
};

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

awaitable<void> RunningServer::Impl::accept_loop() {
  std::optional<std::string> error;
  for (;;) {
    if (stopping) break;
    const auto strand = asio::make_strand(io);
    auto accepted = acceptor.async_accept(strand, use_tuple);
    auto [ec, socket] = co_await std::move(accepted);
    if (stopping) break;
    if (ec) {
      if (transient_accept_error(ec)) {
        print_error_line(
            fmt::format("failed to accept connection: {}; retrying in 100 ms", ec.message()));
        slot_timer.expires_after(std::chrono::milliseconds(100));
        co_await slot_timer.async_wait(use_tuple);
        continue;
      }
      error = fmt::format("failed to accept connection: {}", ec.message());
      break;
    }
    // A terminal's child must not keep a connection open after the
    // server closed it.
    (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    const auto ex = socket.get_executor();
    asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
  }
  std::error_code ignored;
  acceptor.close(ignored);
  end_loop(std::move(error));
}

awaitable<HttpResponse> RunningServer::Impl::on_workers(HttpRequest& request, IpAddress peer) {
  // The job wakes this coroutine by cancelling a timer on its strand. No
  // object with a destructor is made inside a co_await expression: g++ 12
  // destroys such temporaries twice.
  const auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  auto result = std::make_shared<HttpResponse>();
  auto job = [state_ref = state, req = std::make_shared<HttpRequest>(std::move(request)), peer, done,
              result, ex] {
    *result = dispatch_http(*req, peer, *state_ref);
    asio::post(ex, [done] { done->cancel(); });
  };
  asio::post(workers, std::move(job));
  auto waited = done->async_wait(use_tuple);
  (void)co_await std::move(waited);
  co_return std::move(*result);
}

awaitable<void> RunningServer::Impl::serve(tcp::socket plain) {
  auto socket = std::make_shared<tcp::socket>(std::move(plain));
  const auto ex = socket->get_executor();
  std::error_code ec;
  const auto endpoint = socket->remote_endpoint(ec);
  const IpAddress peer = ec ? IpAddress{} : to_ip(endpoint.address());

  // Closing the socket from any thread goes through its strand.
  std::uint64_t live_id;
  {
    std::lock_guard lock(live_mutex);
    live_id = next_live++;
    live[live_id] = [ex, weak = std::weak_ptr<tcp::socket>(socket)] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) {
          std::error_code ignored;
          s->close(ignored);
        }
      });
    };
    if (closing) socket->close(ec);
  }
  const auto unlive = [&] {
    std::lock_guard lock(live_mutex);
    live.erase(live_id);
  };
  const auto refuse = [&](std::string reason) {
    state->log_security({SecurityLogEvent::ConnectionRefused{std::move(reason), peer}});
  };

  // Set on the strand by the deadline or an eviction, which answer and
  // close the socket themselves: the reads then fail quietly.
  struct Ended {
    bool timed_out = false;
    bool evicted = false;
    // The answer has begun: a deadline now only closes.
    bool answering = false;
    // What a deadline now refuses.
    std::string_view late = "head_deadline";
  };
  auto ended = std::make_shared<Ended>();
  auto admitted = admission.admit(peer, [ex, ended, peer, state_ref = std::weak_ptr<ServerState>(state),
                                         weak = std::weak_ptr<tcp::socket>(socket)] {
    asio::post(ex, [ended, peer, state_ref, weak] {
      auto s = weak.lock();
      if (!s || !s->is_open() || ended->timed_out) return;
      ended->evicted = true;
      if (auto st = state_ref.lock())
        st->log_security({SecurityLogEvent::ConnectionRefused{"evicted", peer}});
      answer_now(*s, busy_response());
      std::error_code ignored;
      s->close(ignored);
    });
  });
  if (!admitted) {
    refuse("unauthenticated_budget");
    answer_now(*socket, busy_response());
    std::error_code ignored;
    socket->close(ignored);
    unlive();
    co_return;
  }
  for (auto& evict : admitted->evicted) evict();
  const std::uint64_t id = admitted->id;

  // The deadline answers 408 and closes the socket when it passes; each
  // arm replaces the last.
  auto timer = std::make_shared<asio::steady_timer>(ex);
  const auto arm = [&](Clock::time_point at) {
    timer->expires_at(at);
    timer->async_wait([timer, ended, peer, state_ref = std::weak_ptr<ServerState>(state),
                       weak = std::weak_ptr<tcp::socket>(socket)](const std::error_code& e) {
      if (e || ended->evicted) return;
      ended->timed_out = true;
      if (auto s = weak.lock()) {
        if (!ended->answering) {
          if (auto st = state_ref.lock())
            st->log_security({SecurityLogEvent::ConnectionRefused{std::string(ended->late), peer}});
          answer_now(*s, error_response(408, "TIMEOUT", "request not received within its time",
                                        std::nullopt));
        }
        std::error_code ignored;
        s->close(ignored);
      }
    });
  };

  std::optional<std::string> failure;
  std::string buffer;
  buffer.reserve(8192);
  char chunk[kReadChunk];
  arm(Clock::now() + options.head_deadline);
  std::size_t scanned = 0;
  std::optional<std::size_t> head_end;
  while (!head_end) {
    auto [rec, n] = co_await socket->async_read_some(asio::buffer(chunk), use_tuple);
    // The peer gave up before a whole head: nothing to answer or report.
    if (rec == asio::error::eof) break;
    if (rec) {
      if (!ended->timed_out && !ended->evicted)
        failure = fmt::format("failed to read request: {}", rec.message());
      break;
    }
    buffer.append(chunk, n);
    if (buffer.size() > kMaxRequestBytes) {
      failure = "request too large";
      break;
    }
    head_end = find_header_end(buffer, &scanned);
    if (!head_end) admission.heard_part(id);
  }
  std::optional<HttpRequest> request;
  std::optional<HttpResponse> busy;
  if (head_end && !failure) {
    auto head = parse_http_request_head(std::string_view(buffer).substr(0, *head_end));
    if (head) {
      // A session the server knows takes a paired place, out of reach of
      // those who have shown none.
      const auto token = session_cookie(head->headers);
      if (token && state->knows_session(*token) && !admission.to_paired(id)) {
        refuse("paired_budget");
        busy = busy_response();
      }
    }
    if (busy) {
    } else if (!head) {
      failure = head.error();
    } else if (head->method == "GET" && head->path == "/api/ws") {
      // The upgrade keeps the connection: no deadline but the writes'.
      timer->cancel();
      if (!admission.busy(id)) {
        unlive();
        co_return;
      }
      std::string().swap(buffer);
      auto shared_head = std::make_shared<HttpRequestHead>(std::move(*head));
      WsEnv env{&workers,
                options.ws_write_deadline,
                options.ws_ping_interval,
                options.ws_idle_deadline,
                options.ws_queue_bytes,
                queue_budget,
                [this, id](domain::DeviceId device) { return admission.to_websocket(id, device); }};
      auto upgrade = handle_ws_upgrade(socket, peer, state, shared_head, std::move(env));
      failure = co_await std::move(upgrade);
    } else {
      const std::uint64_t start = *head_end + 4;
      const std::uint64_t end = head->content_length > std::numeric_limits<std::uint64_t>::max() - start
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : start + head->content_length;
      // One deadline for the whole body, however it trickles in.
      ended->late = "body_deadline";
      if (buffer.size() < end) {
        arm(Clock::now() + options.body_deadline);
        admission.heard_part(id);
      }
      while (!failure && buffer.size() < end) {
        auto [rec, n] = co_await socket->async_read_some(asio::buffer(chunk), use_tuple);
        if (ended->timed_out || ended->evicted) break;
        if (rec == asio::error::eof) {
          failure = "truncated request body";
        } else if (rec) {
          failure = fmt::format("failed to read request body: {}", rec.message());
        } else {
          buffer.append(chunk, n);
          if (buffer.size() > kMaxRequestBytes) failure = "request too large";
        }
      }
      if (!failure && buffer.size() >= end) {
        request = HttpRequest{std::move(*head), buffer.substr(start, end - start)};
      }
    }
  }
  // Taken back meanwhile (its eviction is on its way): nothing runs.
  if ((request || busy) && !failure && !admission.busy(id)) {
    request.reset();
    busy.reset();
  }
  if ((request || busy) && !failure) {
    timer->cancel();
    ended->answering = true;
    std::string().swap(buffer);
    HttpResponse response;
    if (request) {
      HttpRequest& taken = *request;
      response = co_await on_workers(taken, peer);
    } else {
      response = std::move(*busy);
    }
    const std::string bytes = serialize_response(response);
    std::size_t written = 0;
    while (written < bytes.size()) {
      arm(Clock::now() + options.progress_deadline);
      const std::size_t size = std::min(kWriteChunk, bytes.size() - written);
      auto [wec, n] = co_await socket->async_write_some(asio::buffer(bytes.data() + written, size),
                                                         use_tuple);
      if (wec || n == 0) {
        failure = ended->timed_out ? std::string("response write stalled past its time")
                                   : fmt::format("failed to write response: {}", wec.message());
        break;
      }
      written += n;
    }
  }
  timer->cancel();
  std::error_code ignored;
  socket->close(ignored);
  unlive();
  admission.release(id);
  if (failure) print_error_line("connection error: " + *failure);
}

#pragma GCC diagnostic pop

RunningServer::RunningServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RunningServer::~RunningServer() { (void)stop(); }

std::expected<std::unique_ptr<RunningServer>, std::string> RunningServer::start(
    ServerConfig config, const std::function<ServerCore()>& make_core, ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  const tcp::endpoint wanted(to_asio(config.listen.ip), config.listen.port);
  std::error_code ec;
  impl->acceptor.open(wanted.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(wanted, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Nor hold the listener's port after the server stopped.
  if (!ec) (void)::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (ec)
    return std::unexpected(
        fmt::format("failed to bind {}: {}", config.listen.to_string(), ec.message()));
  const auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(fmt::format("failed to read listener address: {}", ec.message()));
  config.listen = SocketAddress{to_ip(local.address()), local.port()};
  if (impl->options.before_core)
    if (auto ready = impl->options.before_core(); !ready) return std::unexpected(ready.error());
  impl->url = "http://" + config.listen.to_string();
  impl->state = std::make_shared<ServerState>(
      std::move(config), make_core(),
      std::make_shared<RateLimitedSecurityLogger>(impl->options.security_logger,
                                                  impl->options.security_log_window,
                                                  impl->options.security_log_burst));
  if (auto receiver = impl->state->core().raw_receiver())
    impl->observer = std::make_unique<RevocationObserver>(impl->state, std::move(receiver));
  Impl* s = impl.get();
  asio::co_spawn(s->loop_strand, s->accept_loop(), asio::detached);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, s->options.io_threads); ++i)
    s->threads.emplace_back([s] { s->io.run(); });
  return std::unique_ptr<RunningServer>(new RunningServer(std::move(impl)));
}

std::string RunningServer::url() const { return impl_->url; }

const std::shared_ptr<ServerState>& RunningServer::state() const { return impl_->state; }

std::size_t RunningServer::active_connections() const { return impl_->admission.total(); }

AdmissionCounts RunningServer::admission_counts() const { return impl_->admission.counts(); }

WsQueueBudget::Figures RunningServer::queued() const { return impl_->queue_budget->figures(); }

void RunningServer::request_stop() {
  Impl& s = *impl_;
  asio::post(s.loop_strand, [&s] {
    s.stopping = true;
    std::error_code ignored;
    s.acceptor.close(ignored);
    s.slot_timer.cancel();
  });
}

std::expected<void, std::string> RunningServer::stop() {
  Impl& s = *impl_;
  if (s.stopped) {
    if (s.loop_error) return std::unexpected(*s.loop_error);
    return {};
  }
  s.stopped = true;
  request_stop();
  {
    std::unique_lock lock(s.end_mutex);
    s.end_cv.wait(lock, [&] { return s.loop_ended; });
  }
  // Every accepted connection ends with the server.
  {
    std::lock_guard lock(s.live_mutex);
    s.closing = true;
    for (auto& [id, close] : s.live) close();
  }
  s.state->connections().close_all();
  s.work.reset();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  s.workers.join();
  s.state->stop_threads();
  s.observer.reset();
  if (s.loop_error) return std::unexpected(*s.loop_error);
  return {};
}

std::expected<void, std::string> RunningServer::wait() {
  {
    std::unique_lock lock(impl_->end_mutex);
    impl_->end_cv.wait(lock, [&] { return impl_->loop_ended; });
  }
  return stop();
}

void ServeStop::request() {
  std::lock_guard lock(mu_);
  requested_ = true;
  if (server_ != nullptr) server_->request_stop();
}

void ServeStop::attach(RunningServer* server) {
  std::lock_guard lock(mu_);
  server_ = server;
  if (server_ != nullptr && requested_) server_->request_stop();
}

namespace {

// What a server's clients started goes with it: each terminal's program and
// all it left running (a hang-up, then TERM, then KILL), the model servers
// that stop with the application, and the downloads under way.
void end_what_was_started(backend::core::BackendCore& core) {
  for (const domain::SessionId& session : core.ports->terminal_sessions->handles())
    (void)core.ports->pty->kill(session);
  if (auto stopped = core.model_servers->ensure->stop_on_app_exit(); !stopped)
    print_error_line("model server stop failed: " + stopped.error().message());
  core.shutdown();
}

}  // namespace

std::expected<void, std::string> run_server(const ServerConfig& config, ServeStop* stop) {
  ServerOptions options;
  options.io_threads = std::max(2u, std::thread::hardware_concurrency());
  // Held until the server is gone: a window started meanwhile is refused.
  std::optional<infrastructure::InstanceClaim> claim;
  options.before_core = [&]() -> std::expected<void, std::string> {
    auto held = infrastructure::claim_data_folder(config.app_data_dir);
    if (held) {
      claim.emplace(std::move(*held));
      return {};
    }
    if (held.error().holder.empty()) return std::unexpected(held.error().failure);
    return std::unexpected(fmt::format(
        "another Kavo (pid {}) is running on the data folder {}; serve from its window "
        "(Settings, Déploiement, Démarrer), or close it first",
        held.error().holder, config.app_data_dir));
  };
  std::shared_ptr<backend::core::BackendCore> core;
  auto server = RunningServer::start(
      config,
      [&] {
        core = backend::core::BackendCore::build(config.app_data_dir);
        return ServerCore::from(core);
      },
      options);
  if (!server) return std::unexpected(server.error());
  auto& state = *(*server)->state();
  if (config.new_code) {
    const PairingCode code = state.generate_pairing_code();
    std::fprintf(stderr, "Kavo pairing code: %s\nKavo pairing code expires at: %llu\n",
                 code.code.c_str(), static_cast<unsigned long long>(code.expires_at_ms));
  }
  std::fprintf(stderr, "kavo --serve: app data dir = %s\nKavo server listening on %s\n",
               config.app_data_dir.c_str(), state.config().listen.to_string().c_str());
  std::fflush(stderr);
  if (stop != nullptr) stop->attach(server->get());
  auto served = (*server)->wait();
  if (stop != nullptr) stop->attach(nullptr);
  end_what_was_started(*core);
  return served;
}

int run_from_args(std::span<const std::string> args, ServeStop* stop) {
  auto config = ServerConfig::from_args(args);
  if (!config) {
    print_error_line(config.error());
    return 2;
  }
  if (auto valid = config->validate(); !valid) {
    print_error_line(valid.error());
    return 2;
  }
  auto served = run_server(*config, stop);
  if (!served) {
    print_error_line(served.error());
    return 1;
  }
  return 0;
}

}  // namespace kavo::web_server
