#include "web-server/ws/terminals.hpp"

#include <fmt/core.h>

#include <functional>
#include <mutex>

#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/dto/agent_requests.hpp"
#include "domain/ports/pty_port.hpp"
#include "web-server/session.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// One step took the scrollback (in the reply) and the subscription, so
// nothing falls between them and nothing shows twice.
awaitable<DtoResult<void>> reply_and_connect(Connection& c, const std::string& reply_to,
                                             domain::SessionId session, std::string session_text,
                                             std::uint16_t rows, std::uint16_t cols,
                                             domain::PtyAttachment attachment, bool gap,
                                             std::optional<std::string> conversation) {
  const std::uint64_t next_seq = attachment.scrollback.empty() ? 0 : 1;
  auto sent = c.send(ServerFrame::attached(reply_to, session_text, rows, cols,
                                           attachment.scrollback, next_seq, gap,
                                           std::move(conversation), attachment.sizes,
                                           attachment.written));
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

namespace {

// Cuts the attachment's scrollback to what follows `seen`, the position in
// the terminal's output up to which the client had it; false where the
// scrollback no longer reaches back there (or never got there), and then
// nothing is cut.
bool resume_after(domain::PtyAttachment& attachment, std::uint64_t seen) {
  if (!attachment.written) return false;
  const std::uint64_t end = *attachment.written;
  const std::uint64_t kept = attachment.scrollback.size();
  if (seen > end || end - seen > kept) return false;
  const auto from = static_cast<std::size_t>(kept - (end - seen));
  attachment.scrollback.erase(attachment.scrollback.begin(),
                              attachment.scrollback.begin() + static_cast<std::ptrdiff_t>(from));
  // The size the first byte left was written at starts the rest.
  std::vector<domain::TerminalSizeMark> sizes;
  for (const domain::TerminalSizeMark& m : attachment.sizes) {
    if (m.offset <= from) {
      sizes.assign(1, {0, m.rows, m.cols});
      continue;
    }
    sizes.push_back({m.offset - from, m.rows, m.cols});
  }
  attachment.sizes = std::move(sizes);
  return true;
}

}  // namespace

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
  auto op = c.on_workers<Opened>([open = core.terminals->open_terminal, r = *request] {
    return open->execute({r.cwd, r.args, r.command, r.rows, r.cols});
  });
  auto opened = co_await std::move(op);
  if (!opened) co_return std::unexpected(kClosed);
  if (!*opened) co_return std::unexpected(app_error(opened->error()));
  const application::OpenTerminalOutput& session = **opened;
  auto attachment = core.ports->pty->attach_unpaced_output(session.id);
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
  auto attachment = c.state->core().ports->pty->attach_unpaced_output(*session);
  if (!attachment) co_return std::unexpected(pty_error(attachment.error()));
  const std::uint16_t rows = payload_u16(frame.payload, "rows").value_or(24);
  const std::uint16_t cols = payload_u16(frame.payload, "cols").value_or(80);
  // A client back from a drop says how far it had the output: it gets only
  // the rest where the scrollback still holds it, else all of it and `gap`,
  // so that it draws the terminal anew rather than a second time.
  const json::Value* seen = frame.payload.find("offset");
  const bool resuming = frame.payload.find("lastSeq") != nullptr || seen != nullptr;
  const bool gap = resuming && !(seen != nullptr && seen->kind() == json::Value::Kind::Unsigned &&
                                 resume_after(*attachment, seen->as_unsigned()));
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
  std::function<Written()> job = [write = core.terminals->write_to_terminal, id = *session,
                                  data = std::move(*bytes)]() mutable {
    return write->execute({std::move(data), id});
  };
  // A known terminal's writes queue on its writer: a child that reads
  // nothing stalls this connection only.
  if (!core.ports->terminal_sessions->handle(*session)) {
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
  if (auto r = c.state->core().terminals->resize_terminal->execute({session, *rows, *cols}); !r)
    return std::unexpected(app_error(r.error()));
  return {};
}

awaitable<DtoResult<void>> ws_close(Connection& c, const ClientFrame& frame) {
  auto session = session_of(frame.payload);
  if (!session) co_return std::unexpected(session.error());
  detach(c, *session);
  using Closed = application::AppResult<domain::ExitStatus>;
  auto op = c.on_workers<Closed>([close = c.state->core().terminals->close_terminal,
                                  id = *session] { return close->execute(id); });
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

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
