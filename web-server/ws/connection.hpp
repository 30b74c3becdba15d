// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// One WebSocket's state, shared by its reader, writer, idle watch and event
// relay on the socket's strand, and by the threads that feed its queue:
//
//   auto c = std::make_shared<Connection>(socket, state, env, device, peer);
//   auto answer = co_await c->on_workers<R>(job);   // none once shut
//   co_await c->send(ServerFrame::pong());          // waits for room
//   c->shut();                                      // a revocation's end
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/ids.hpp"
#include "web-server/address.hpp"
#include "web-server/ws/frame_queue.hpp"
#include "web-server/ws/pty_sink.hpp"
#include "web-server/ws/signal.hpp"
#include "web-server/ws_connection.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

using asio::ip::tcp;

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<tcp::socket> s, std::shared_ptr<ServerState> st, WsEnv e,
             domain::DeviceId d, IpAddress p)
      : socket(std::move(s)),
        ex(socket->get_executor()),
        state(std::move(st)),
        env(std::move(e)),
        device(d),
        peer(p),
        queue(std::make_shared<FrameQueue>(ex, env.queue_bytes, env.budget)),
        writer_done(std::make_shared<Signal>(ex)),
        write_timer(ex),
        idle_timer(ex) {}

  std::shared_ptr<tcp::socket> socket;
  Executor ex;
  std::shared_ptr<ServerState> state;
  WsEnv env;
  domain::DeviceId device;
  IpAddress peer;
  std::shared_ptr<FrameQueue> queue;

  std::mutex attachments_mu;
  std::vector<std::pair<domain::SessionId, std::uint64_t>> attachments;
  std::shared_ptr<ToldEnds> told_ends = std::make_shared<ToldEnds>();

  // On the strand.
  bool revoked = false;
  std::shared_ptr<Signal> current_wait;
  std::shared_ptr<Signal> relay_wake;
  bool relay_stop = false;
  bool writer_ended = false;
  std::optional<std::string> writer_error;
  std::shared_ptr<Signal> writer_done;
  asio::steady_timer write_timer;
  bool write_timed_out = false;
  // The idle watch: when the client was last heard from, whether a frame
  // is being handled (the reader is not waiting then), and whether the
  // watch ended the reading.
  asio::steady_timer idle_timer;
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
  bool handling = false;
  bool idled = false;
  bool ended = false;

  // On the strand: the revocation's (or the server stop's, or an
  // overflow's) end.
  void shut() {
    if (revoked) return;
    revoked = true;
    queue->drop();
    std::error_code ignored;
    socket->close(ignored);
    if (current_wait) current_wait->fire();
  }

  // Runs `job` on a thread of `post` and waits for its answer; none when the
  // connection was shut meanwhile (the job still runs to its end).
  template <class R, class Post>
  awaitable<std::optional<R>> off_loop(Post post, std::function<R()> job) {
    struct Slot {
      std::mutex mu;
      std::optional<R> value;
    };
    auto slot = std::make_shared<Slot>();
    auto done = std::make_shared<Signal>(ex);
    post([slot, done, job = std::move(job)] {
      R out = job();
      {
        std::lock_guard lock(slot->mu);
        slot->value.emplace(std::move(out));
      }
      done->notify();
    });
    for (;;) {
      {
        std::lock_guard lock(slot->mu);
        if (slot->value) co_return std::move(slot->value);
      }
      if (revoked) co_return std::nullopt;
      current_wait = done;
      {
        auto waited = done->wait();
        co_await std::move(waited);
      }
      current_wait.reset();
    }
  }

  template <class R>
  awaitable<std::optional<R>> on_workers(std::function<R()> job) {
    asio::thread_pool* pool = env.workers;
    auto post = [pool](std::function<void()> f) { asio::post(*pool, std::move(f)); };
    auto op = off_loop<R>(post, std::move(job));
    co_return co_await std::move(op);
  }

  awaitable<bool> send(ServerFrame frame) {
    auto op = queue->push_wait(frame.to_json());
    co_return co_await std::move(op);
  }
};

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
