#include "web-server/ws_connection.hpp"

#include <fmt/core.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <malloc.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/conversation/rotate.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/ids.hpp"
#include "base/uuid.hpp"
#include "domain/events.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "json/json.hpp"
#include "web-server/checks.hpp"
#include "web-server/security_log.hpp"
#include "web-server/session.hpp"
#include "web-server/state.hpp"
#include "web-server/ws_codec.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Named, not anonymous: the unity build puts this file beside server.cpp.
namespace ws_detail {

using asio::awaitable;
using asio::ip::tcp;
using backend::dto::ErrorDto;
using Executor = asio::any_io_executor;
const auto ws_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kQueueFrames = 512;
// The frames one socket write takes at most, when more wait.
constexpr std::size_t kWriteBatchBytes = std::size_t{256} << 10;

template <class T>
using DtoResult = Result<T, ErrorDto>;

ErrorDto app_error(const application::AppError& e) { return ErrorDto::from(e); }
ErrorDto pty_error(const domain::PtyError& e) {
  return ErrorDto::from(application::error_from(std::type_identity<application::AppError>(), e));
}
const ErrorDto kClosed{"WS_CLOSED", "websocket output closed"};

// Wakes one coroutine of the connection's strand from any thread; a
// notification that comes before the wait is kept.
class Signal : public std::enable_shared_from_this<Signal> {
 public:
  explicit Signal(Executor ex) : ex_(ex), timer_(ex) {}

  void notify() {
    asio::post(ex_, [self = shared_from_this()] { self->fire(); });
  }
  // On the strand.
  void fire() {
    pending_ = true;
    timer_.cancel();
  }
  awaitable<void> wait() {
    if (!pending_) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      auto op = timer_.async_wait(ws_tuple);
      (void)co_await std::move(op);
    }
    pending_ = false;
  }

 private:
  Executor ex_;
  asio::steady_timer timer_;
  bool pending_ = false;
};

// The connection's bounded queue of frame texts: many senders, one writer.
// It holds at most 512 frames and, past its first frame, at most its bound
// in bytes; the bytes count in the server's budget too.
class FrameQueue {
 public:
  enum class Push : std::uint8_t { Queued, Full, Closed };
  // What the writer sends next: a text frame, or a control frame.
  struct Item {
    WsOpcode opcode = WsOpcode::Text;
    std::string payload;
  };

  FrameQueue(Executor ex, std::size_t limit, std::shared_ptr<WsQueueBudget> budget)
      : limit_(limit),
        budget_(std::move(budget)),
        readable_(std::make_shared<Signal>(ex)),
        room_(std::make_shared<Signal>(ex)) {
    budget_->enrol(holder_);
  }
  ~FrameQueue() { budget_->release(bytes_, true); }

  // What the budget calls when this queue must let go.
  void on_overflow(std::function<void()> overflow) { holder_->overflow = std::move(overflow); }

  // Any thread; never waits.
  Push try_push(std::string frame) {
    const std::size_t n = frame.size();
    {
      std::lock_guard lock(mu_);
      if (closed_ || finished_) return Push::Closed;
      if (!has_room(n)) return Push::Full;
    }
    if (!budget_->reserve(*holder_, n)) return Push::Full;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      const bool closed = closed_ || finished_;
      if (closed || !has_room(n)) {
        budget_->release(n, false);
        return closed ? Push::Closed : Push::Full;
      }
      add(std::move(frame));
      wake = std::exchange(writer_waiting_, false);
    }
    if (wake) readable_->notify();
    return Push::Queued;
  }

  // Any thread; never waits: past the bound too, for a terminal sink's last
  // frame (its end, or the loss of its stream), one per attachment.
  bool push_over(std::string frame) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || finished_) return false;
      budget_->force(frame.size());
      add(std::move(frame));
      wake = std::exchange(writer_waiting_, false);
    }
    if (wake) readable_->notify();
    return true;
  }

  // On the strand: waits for room; false once the queue is closed.
  awaitable<bool> push_wait(std::string frame) {
    const std::size_t n = frame.size();
    for (;;) {
      bool room = false;
      {
        std::lock_guard lock(mu_);
        if (closed_ || finished_) co_return false;
        room = has_room(n);
        room_waiting_ = !room;
      }
      if (room && budget_->reserve(*holder_, n)) {
        bool wake = false;
        {
          std::lock_guard lock(mu_);
          if (closed_ || finished_) {
            budget_->release(n, false);
            co_return false;
          }
          add(std::move(frame));
          wake = std::exchange(writer_waiting_, false);
        }
        if (wake) readable_->notify();
        co_return true;
      }
      if (room) {
        // All queues together are full and this one holds most: wait for
        // its own writer to make room.
        std::lock_guard lock(mu_);
        if (frames_.empty()) co_return false;
        room_waiting_ = true;
      }
      {
        auto waited = room_->wait();
        co_await std::move(waited);
      }
    }
  }

  // A ping goes before the frames waiting; one at a time.
  void ping() {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || finished_) return;
      ping_ = true;
      wake = std::exchange(writer_waiting_, false);
    }
    if (wake) readable_->notify();
  }

  // On the strand, the writer's: the next frame, the Close frame once the
  // queue is finished and drained, none after it or once dropped.
  awaitable<std::optional<Item>> pop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (closed_) co_return std::nullopt;
        if (std::exchange(ping_, false)) co_return Item{WsOpcode::Ping, {}};
        if (!frames_.empty()) {
          std::string out = take_front();
          if (std::exchange(room_waiting_, false)) room_->notify();
          co_return Item{WsOpcode::Text, std::move(out)};
        }
        if (finished_) {
          if (close_) co_return Item{WsOpcode::Close, *std::exchange(close_, std::nullopt)};
          co_return std::nullopt;
        }
        writer_waiting_ = true;
      }
      {
        auto waited = readable_->wait();
        co_await std::move(waited);
      }
    }
  }

  // On the strand, the writer's: the frames queued behind the one it took,
  // while their text stays under `limit` bytes (at least one when any);
  // never waits.
  std::vector<std::string> take_ready(std::size_t limit) {
    std::vector<std::string> out;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      std::size_t size = 0;
      while (!closed_ && !frames_.empty() && (out.empty() || size + frames_.front().size() <= limit)) {
        size += frames_.front().size();
        out.push_back(take_front());
      }
      if (out.empty()) return out;
      wake = std::exchange(room_waiting_, false);
    }
    if (wake) room_->notify();
    return out;
  }

  // No sender any more: the writer drains, sends `close` when given, then
  // ends.
  void finish(std::optional<std::string> close = std::nullopt) {
    {
      std::lock_guard lock(mu_);
      if (!finished_) close_ = std::move(close);
    }
    end(false);
  }
  // Dropped whole (a revocation, a writer that ended, an overflow): every
  // send is refused and the writer ends at once.
  void drop() { end(true); }

 private:
  // Under the lock.
  bool has_room(std::size_t n) const {
    return frames_.size() < kQueueFrames && (frames_.empty() || bytes_ + n <= limit_);
  }
  void add(std::string frame) {
    bytes_ += frame.size();
    holder_->bytes = bytes_;
    frames_.push_back(std::move(frame));
  }
  std::string take_front() {
    std::string out = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= out.size();
    holder_->bytes = bytes_;
    budget_->release(out.size(), false);
    return out;
  }

  void end(bool drop) {
    std::size_t released = 0;
    {
      std::lock_guard lock(mu_);
      finished_ = true;
      if (drop) {
        closed_ = true;
        close_.reset();
        std::deque<std::string>().swap(frames_);
        released = std::exchange(bytes_, 0);
        holder_->bytes = 0;
      }
    }
    if (released > 0) budget_->release(released, true);
    readable_->notify();
    room_->notify();
  }

  const std::size_t limit_;
  std::shared_ptr<WsQueueBudget> budget_;
  std::shared_ptr<WsQueueBudget::Holder> holder_ = std::make_shared<WsQueueBudget::Holder>();
  std::mutex mu_;
  std::deque<std::string> frames_;
  std::size_t bytes_ = 0;
  bool ping_ = false;
  std::optional<std::string> close_;
  bool finished_ = false;
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool room_waiting_ = false;
  std::shared_ptr<Signal> readable_;
  std::shared_ptr<Signal> room_;
};

// The terminals whose end one connection has told its client of: a pump
// that sees the child exit tells it once, and not after a close.
class ToldEnds {
 public:
  // True the first time only.
  bool first(domain::SessionId session) {
    std::lock_guard lock(mu_);
    return told_.insert(session).second;
  }

 private:
  std::mutex mu_;
  std::set<domain::SessionId> told_;
};

// Terminal output into one connection's queue, numbered per attachment. It
// never waits for the client: the first chunk the queue has no room for
// costs this attachment its stream, and the client learns it from an error
// frame naming the terminal, after the output it was sent.
class WsPtySink final : public backend::stream::OutputSink<domain::ByteChunk> {
 public:
  WsPtySink(std::shared_ptr<FrameQueue> queue, std::shared_ptr<ToldEnds> told,
            domain::SessionId session, std::uint64_t next_seq)
      : queue_(std::move(queue)),
        told_(std::move(told)),
        session_(session),
        session_text_(fmt::format("{}", session)),
        next_(next_seq) {}

  backend::stream::SendOutcome send(domain::ByteChunk chunk) override {
    const std::uint64_t seq = next_.fetch_add(1);
    switch (queue_->try_push(terminal_output_json(session_text_, seq, chunk))) {
      case FrameQueue::Push::Queued: return backend::stream::SendOutcome::make_delivered();
      case FrameQueue::Push::Full:
        fell_behind();
        return backend::stream::SendOutcome::full();
      case FrameQueue::Push::Closed: break;
    }
    return backend::stream::SendOutcome::closed();
  }

  // The child exited: the status frame a close would send, after the last
  // output.
  void ended(std::optional<std::int32_t> exit_code, std::stop_token) override {
    if (!told_->first(session_)) return;
    (void)queue_->push_over(ServerFrame::status(session_, "exited", exit_code).to_json());
  }

  void fell_behind() override {
    if (lost_.exchange(true)) return;
    (void)queue_->push_over(
        ServerFrame::error(std::nullopt, session_text_, kClosed.code, kClosed.message).to_json());
  }

 private:
  std::shared_ptr<FrameQueue> queue_;
  std::shared_ptr<ToldEnds> told_;
  domain::SessionId session_;
  std::string session_text_;
  std::atomic<std::uint64_t> next_;
  std::atomic<bool> lost_ = false;
};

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

// ---------------------------------------------------------------- upgrade

bool visible_key(std::string_view key) {
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// ------------------------------------------------------------- terminals

// The request record from the payload's `request` member, else the whole
// payload.
template <class T>
DtoResult<T> request_record(const json::Value& payload) {
  const json::Value* inner = payload.find("request");
  auto read = json::read_tree<T>(inner != nullptr ? *inner : payload);
  if (!read) return std::unexpected(ErrorDto::invalid("invalid command args: " + read.error().text()));
  return std::move(*read);
}

DtoResult<domain::SessionId> session_of(const json::Value& payload) {
  const std::string text = KAVO_TRY(payload_string(payload, "sessionId"));
  return backend::dto::parse_session_id(text);
}

// Sends the reply, then connects the terminal's output from the attachment
// on: one step took the scrollback (in the reply) and the subscription, so
// nothing falls between them and nothing shows twice.
awaitable<DtoResult<void>> reply_and_connect(Connection& c, const std::string& reply_to,
                                             domain::SessionId session, std::string session_text,
                                             std::uint16_t rows, std::uint16_t cols,
                                             domain::PtyAttachment attachment, bool gap,
                                             std::optional<std::string> conversation) {
  const std::uint64_t next_seq = attachment.scrollback.empty() ? 0 : 1;
  auto sent = c.send(ServerFrame::attached(reply_to, session_text, rows, cols,
                                           attachment.scrollback, next_seq, gap,
                                           std::move(conversation)));
  if (!co_await std::move(sent)) co_return std::unexpected(kClosed);
  auto sink = std::make_shared<WsPtySink>(c.queue, c.told_ends, session, next_seq);
  const auto& bridge = c.state->terminal_output();
  const std::uint64_t generation = bridge->register_(session, sink);
  {
    std::lock_guard lock(c.attachments_mu);
    c.attachments.emplace_back(session, generation);
  }
  if (!c.state->pumps().start(session, generation, std::move(attachment.output), bridge))
    co_return std::unexpected(
        ErrorDto::from(application::AppError::Process{"terminal output pump could not start"}));
  co_return DtoResult<void>{};
}

void detach(Connection& c, domain::SessionId session) {
  std::lock_guard lock(c.attachments_mu);
  for (auto it = c.attachments.rbegin(); it != c.attachments.rend(); ++it) {
    if (it->first != session) continue;
    c.state->terminal_output()->unregister_if(session, it->second);
    c.attachments.erase(std::next(it).base());
    return;
  }
}

awaitable<DtoResult<void>> ws_open_terminal(Connection& c, const ClientFrame& frame) {
  auto request = request_record<backend::dto::OpenTerminalRequestDto>(frame.payload);
  if (!request) co_return std::unexpected(request.error());
  const ServerCore& core = c.state->core();
  using Opened = application::AppResult<application::OpenTerminalOutput>;
  auto op = c.on_workers<Opened>([open = core.open_terminal, r = *request] {
    return open->execute({r.cwd, r.args, r.command, r.rows, r.cols});
  });
  auto opened = co_await std::move(op);
  if (!opened) co_return std::unexpected(kClosed);
  if (!*opened) co_return std::unexpected(app_error(opened->error()));
  const application::OpenTerminalOutput& session = **opened;
  auto attachment = core.pty->attach_unpaced_output(session.id);
  if (!attachment) co_return std::unexpected(pty_error(attachment.error()));
  auto connected =
      reply_and_connect(c, frame.id, session.id, fmt::format("{}", session.id), session.rows,
                        session.cols, std::move(*attachment), false, std::nullopt);
  co_return co_await std::move(connected);
}

awaitable<DtoResult<void>> ws_attach_terminal(Connection& c, const ClientFrame& frame) {
  auto text = payload_string(frame.payload, "sessionId");
  if (!text) co_return std::unexpected(text.error());
  auto session = backend::dto::parse_session_id(*text);
  if (!session) co_return std::unexpected(session.error());
  auto attachment = c.state->core().pty->attach_unpaced_output(*session);
  if (!attachment) co_return std::unexpected(pty_error(attachment.error()));
  const std::uint16_t rows = payload_u16(frame.payload, "rows").value_or(24);
  const std::uint16_t cols = payload_u16(frame.payload, "cols").value_or(80);
  const bool gap = frame.payload.find("lastSeq") != nullptr;
  auto connected = reply_and_connect(c, frame.id, *session, *text, rows, cols,
                                     std::move(*attachment), gap, std::nullopt);
  co_return co_await std::move(connected);
}

awaitable<DtoResult<void>> ws_input(Connection& c, const ClientFrame& frame) {
  auto session = session_of(frame.payload);
  if (!session) co_return std::unexpected(session.error());
  const json::Value* b64 = frame.payload.find("bytesBase64");
  if (b64 == nullptr || b64->kind() != json::Value::Kind::String) b64 = frame.payload.find("bytes");
  if (b64 == nullptr || b64->kind() != json::Value::Kind::String)
    co_return std::unexpected(ErrorDto::invalid("payload requires bytesBase64"));
  auto bytes = base64_decode(b64->as_string());
  if (!bytes) co_return std::unexpected(bytes.error());
  const ServerCore& core = c.state->core();
  using Written = application::AppResult<void>;
  std::function<Written()> job = [write = core.write_to_terminal, id = *session,
                                  data = std::move(*bytes)]() mutable {
    return write->execute({std::move(data), id});
  };
  // A known terminal's writes queue on its writer: a child that reads
  // nothing stalls this connection only.
  if (!core.terminals->handle(*session)) {
    const Written w = job();
    if (!w) co_return std::unexpected(app_error(w.error()));
    co_return DtoResult<void>{};
  }
  auto* writers = &c.state->writers();
  const domain::SessionId id = *session;
  // After the server's stop no writer starts: the write runs here.
  auto post = [writers, id](std::function<void()> f) {
    if (!writers->post(id, f)) f();
  };
  auto op = c.off_loop<Written>(post, std::move(job));
  auto written = co_await std::move(op);
  if (!written) co_return std::unexpected(kClosed);
  if (!*written) co_return std::unexpected(app_error(written->error()));
  co_return DtoResult<void>{};
}

DtoResult<void> ws_resize(Connection& c, const ClientFrame& frame) {
  const domain::SessionId session = KAVO_TRY(session_of(frame.payload));
  const auto rows = payload_u16(frame.payload, "rows");
  if (!rows) return std::unexpected(ErrorDto::invalid("resize requires rows"));
  const auto cols = payload_u16(frame.payload, "cols");
  if (!cols) return std::unexpected(ErrorDto::invalid("resize requires cols"));
  if (auto r = c.state->core().resize_terminal->execute({session, *rows, *cols}); !r)
    return std::unexpected(app_error(r.error()));
  return {};
}

awaitable<DtoResult<void>> ws_close(Connection& c, const ClientFrame& frame) {
  auto session = session_of(frame.payload);
  if (!session) co_return std::unexpected(session.error());
  detach(c, *session);
  using Closed = application::AppResult<domain::ExitStatus>;
  auto op = c.on_workers<Closed>(
      [close = c.state->core().close_terminal, id = *session] { return close->execute(id); });
  auto closed = co_await std::move(op);
  if (!closed) co_return std::unexpected(kClosed);
  if (!*closed) co_return std::unexpected(app_error(closed->error()));
  c.state->writers().forget(*session);
  // Always answered, even where the child's end was told already; the
  // mark keeps a pump that sees the end now from telling it twice.
  (void)c.told_ends->first(*session);
  auto sent = c.send(ServerFrame::status(*session, "exited", (*closed)->code));
  (void)co_await std::move(sent);
  co_return DtoResult<void>{};
}

// ------------------------------------------------------------ agent launch

struct Launched {
  application::LaunchAgentOutput output;
};

DtoResult<Launched> execute_launch_agent(ServerState& state, const json::Value& payload) {
  const ServerCore& core = state.core();
  const auto request = KAVO_TRY(request_record<backend::dto::LaunchAgentRequestDto>(payload));
  const domain::ProjectId project_id = KAVO_TRY(backend::dto::parse_project_id(request.project_id));
  auto project = core.project_store->load_project(project_id);
  if (!project)
    return std::unexpected(ErrorDto::from(
        application::error_from(std::type_identity<application::AppError>(), project.error())));
  const domain::AgentId agent = KAVO_TRY(backend::dto::parse_agent_id(request.agent_id));
  std::optional<domain::NodeId> node;
  if (request.node_id) node = KAVO_TRY(backend::dto::parse_node_id(*request.node_id));
  auto runtime = core.runtime->runtime_for(*project, agent);
  core.runtime->migrate_claude_run_dirs(*project);
  auto out = core.launch_agent->execute({*project, agent, node, request.rows, request.cols,
                                         request.conversation_id, std::move(runtime)});
  if (!out) return std::unexpected(app_error(out.error()));
  core.runtime->remember_launch(*project, agent, request.rows, request.cols);
  if (out->profile)
    core.runtime->arm_turn_watch(project->id, project->root.text(), agent, *out->profile,
                                 out->assigned_conversation_id);
  if (request.conversation_id) {
    if (auto conversation = Uuid::parse(*request.conversation_id)) {
      // Its result, whatever it is, concerns no one.
      (void)state.start_background([rotate = core.rotate_conversation_log,
                                    root = project->root.text(),
                                    id = domain::ConversationId::from_uuid(*conversation)] {
        (void)rotate->execute(root, id);
      });
    }
  }
  return Launched{std::move(*out)};
}

awaitable<DtoResult<void>> ws_launch_agent(Connection& c, const ClientFrame& frame) {
  auto op = c.on_workers<DtoResult<Launched>>(
      [state = c.state, payload = frame.payload] { return execute_launch_agent(*state, payload); });
  auto launched = co_await std::move(op);
  if (!launched) co_return std::unexpected(kClosed);
  if (!*launched) co_return std::unexpected(launched->error());
  const application::LaunchAgentOutput& out = (*launched)->output;
  if (out.structured_session)
    co_return std::unexpected(ErrorDto{
        "UNSUPPORTED", "structured agent sessions do not stream over the PTY websocket"});
  auto attachment = c.state->core().pty->attach_unpaced_output(out.session.id);
  if (!attachment) co_return std::unexpected(pty_error(attachment.error()));
  auto connected = reply_and_connect(c, frame.id, out.session.id,
                                     fmt::format("{}", out.session.id), out.session.rows,
                                     out.session.cols, std::move(*attachment), false,
                                     out.assigned_conversation_id);
  co_return co_await std::move(connected);
}

// --------------------------------------------------------------- dispatch

awaitable<void> handle_client_frame(Connection& c, ClientFrame frame) {
  const std::string& k = frame.kind;
  DtoResult<void> outcome{};
  if (k == "ping") {
    auto sent = c.send(ServerFrame::pong());
    (void)co_await std::move(sent);
    co_return;
  }
  if (k == "terminal.open" || k == "open_terminal") {
    auto op = ws_open_terminal(c, frame);
    outcome = co_await std::move(op);
  } else if (k == "terminal.attach" || k == "attach_terminal") {
    auto op = ws_attach_terminal(c, frame);
    outcome = co_await std::move(op);
  } else if (k == "terminal.input" || k == "input") {
    auto op = ws_input(c, frame);
    outcome = co_await std::move(op);
  } else if (k == "terminal.resize" || k == "resize") {
    outcome = ws_resize(c, frame);
  } else if (k == "terminal.detach" || k == "detach") {
    auto session = session_of(frame.payload);
    if (session)
      detach(c, *session);
    else
      outcome = std::unexpected(session.error());
  } else if (k == "terminal.close" || k == "close") {
    auto op = ws_close(c, frame);
    outcome = co_await std::move(op);
  } else if (k == "agent.launch" || k == "launch_agent") {
    auto op = ws_launch_agent(c, frame);
    outcome = co_await std::move(op);
  } else {
    outcome = std::unexpected(ErrorDto{"UNKNOWN_FRAME", "unknown websocket frame kind: " + k});
  }
  if (outcome) co_return;
  auto sent = c.send(ServerFrame::error(frame.id, payload_session_id(frame.payload),
                                        outcome.error().code, outcome.error().message));
  (void)co_await std::move(sent);
}

// ------------------------------------------------------------- the socket

// One client frame, read with exact-size reads.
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

// Pings the client every interval; ends the reading when nothing came for
// the idle deadline while the reader waited.
awaitable<void> watch_idle(std::shared_ptr<Connection> c) {
  using Clock = std::chrono::steady_clock;
  while (!c->ended && !c->revoked) {
    c->idle_timer.expires_after(c->env.ping_interval);
    auto op = c->idle_timer.async_wait(ws_tuple);
    (void)co_await std::move(op);
    if (c->ended || c->revoked) break;
    if (!c->handling && Clock::now() - c->heard >= c->env.idle_deadline) {
      c->idled = true;
      c->state->log_security({SecurityLogEvent::ConnectionRefused{"websocket_idle", c->peer}});
      // The pending read ends at once; the writer still sends the Close.
      std::error_code ignored;
      c->socket->shutdown(tcp::socket::shutdown_receive, ignored);
      break;
    }
    c->queue->ping();
  }
}

// A Close frame's payload: the status code, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
  out += reason;
  return out;
}

awaitable<void> relay_events(std::shared_ptr<Connection> c,
                             std::unique_ptr<infrastructure::RawEventReceiver> receiver) {
  using R = infrastructure::RawEventReceiver;
  auto wake = std::make_shared<Signal>(c->ex);
  c->relay_wake = wake;
  while (!c->relay_stop) {
    auto next = receiver->try_next();
    if (auto* event = std::get_if<domain::DomainEvent>(&next)) {
      // Terminal bytes reach browsers through their attachments only.
      if (std::holds_alternative<domain::DomainEvent::PtyOutput>(event->value)) continue;
      if (c->queue->try_push(ServerFrame::domain_event(*event).to_json()) ==
          FrameQueue::Push::Closed)
        break;
      continue;
    }
    if (std::holds_alternative<R::Lagged>(next)) continue;
    if (std::holds_alternative<R::Closed>(next)) break;
    receiver->on_ready([wake] { wake->notify(); });
    {
      auto waited = wake->wait();
      co_await std::move(waited);
    }
  }
  c->relay_wake.reset();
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
  if (state.core().raw_receiver)
    asio::co_spawn(c->ex, relay_events(c, state.core().raw_receiver()), asio::detached);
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

void WsQueueBudget::enrol(const std::shared_ptr<Holder>& holder) {
  std::lock_guard lock(mutex_);
  std::erase_if(holders_, [](const std::weak_ptr<Holder>& h) { return h.expired(); });
  holders_.push_back(holder);
}

bool WsQueueBudget::reserve(const Holder& who, std::size_t n) {
  // Each round lets one other queue go; a few rounds cover the frames in
  // flight between a reservation and its queueing.
  for (int round = 0; round < 4; ++round) {
    std::size_t now = bytes_.load();
    while (now + n <= limit_) {
      if (bytes_.compare_exchange_weak(now, now + n)) {
        std::size_t peak = peak_.load();
        while (now + n > peak && !peak_.compare_exchange_weak(peak, now + n)) {
        }
        return true;
      }
    }
    std::shared_ptr<Holder> most;
    {
      std::lock_guard lock(mutex_);
      for (const auto& weak : holders_) {
        auto h = weak.lock();
        if (h && (!most || h->bytes > most->bytes)) most = std::move(h);
      }
    }
    if (!most || most.get() == &who || most->bytes <= who.bytes || !most->overflow) return false;
    most->overflow();
  }
  return false;
}

void WsQueueBudget::force(std::size_t n) {
  const std::size_t now = bytes_ += n;
  std::size_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
}

void WsQueueBudget::release(std::size_t n, bool whole) {
  if (n == 0) return;
  bytes_ -= n;
  if (!whole || !trim_) return;
  // glibc keeps what large queues freed in its arenas: hand it back once
  // a mebibyte or more was dropped, one trim at a time.
  constexpr std::size_t kTrimAfter = std::size_t{1} << 20;
  untrimmed_ += n;
  while (untrimmed_.load() >= kTrimAfter && !trimming_.exchange(true)) {
    untrimmed_ = 0;
    ::malloc_trim(0);
    trimming_ = false;
  }
}

WsQueueBudget::Figures WsQueueBudget::figures() const { return {bytes_.load(), peak_.load()}; }

std::variant<ValidatedUpgrade, HttpResponse> validate_ws_upgrade(const HeaderMap& headers,
                                                                 const IpAddress& peer,
                                                                 ServerState& state) {
  if (auto refused = validate_reverse_proxy(headers, peer, state)) return std::move(*refused);
  // The upgrade needs the server's own Origin, as every method but a plain
  // GET does.
  auto allowed = validate_request_origin(headers, "UPGRADE", state.config());
  if (!allowed) {
    state.log_security({SecurityLogEvent::OriginRejected{"/api/ws", request_origin(headers)}});
    return std::move(allowed.error());
  }
  const std::optional<std::string>& origin = *allowed;
  const auto refuse = [&](std::uint16_t status, std::string_view code, std::string_view message,
                          std::string reason) {
    state.log_security({SecurityLogEvent::WebSocketUpgradeRejected{std::move(reason), origin}});
    return error_response(status, code, message, origin);
  };
  auto token = session_cookie(headers);
  if (!token) return refuse(401, "UNAUTHORIZED", "missing session cookie", "missing_session");
  auto device = state.authenticate_session(*token);
  if (!device) return refuse(401, "UNAUTHORIZED", "invalid session cookie", "invalid_session");
  state.touch_session(device->device_id);
  if (!header_contains_token(headers, "upgrade", "websocket") ||
      !header_contains_token(headers, "connection", "upgrade"))
    return refuse(400, "INVALID", "missing websocket upgrade headers", "invalid_upgrade");
  const std::string* key = headers.get("sec-websocket-key");
  if (key == nullptr || !ws_detail::visible_key(*key))
    return refuse(400, "INVALID", "missing Sec-WebSocket-Key", "missing_key");
  return ValidatedUpgrade{websocket_accept(*key), std::move(*device), origin};
}

std::string ws_upgrade_answer(std::string_view accept) {
  return fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: "
      "Upgrade\r\nsec-websocket-accept: {}\r\n\r\n",
      accept);
}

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
