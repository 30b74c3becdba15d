#include "web-server/ws/dispatch.hpp"

#include "web-server/checks.hpp"
#include "web-server/ws/launch.hpp"
#include "web-server/ws/terminals.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
