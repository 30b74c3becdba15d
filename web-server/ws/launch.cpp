#include "web-server/ws/launch.hpp"

#include <fmt/core.h>

#include <optional>
#include <utility>

#include "backend/commands/launch.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/dto/agent_requests.hpp"
#include "domain/ports/pty_port.hpp"
#include "web-server/invoke/handler.hpp"
#include "web-server/state.hpp"
#include "web-server/ws/terminals.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using backend::commands::LaunchedAgent;

DtoResult<LaunchedAgent> execute_launch_agent(ServerState& state, const json::Value& payload) {
  const auto request = KAVO_TRY(request_record<backend::dto::LaunchAgentRequestDto>(payload));
  return backend::commands::launch_agent(
      core_of(state.core()), request,
      [&state](std::function<void()> task) { return state.start_background(std::move(task)); });
}

}  // namespace

awaitable<DtoResult<void>> ws_launch_agent(Connection& c, const ClientFrame& frame) {
  auto op = c.on_workers<DtoResult<LaunchedAgent>>(
      [state = c.state, payload = frame.payload] { return execute_launch_agent(*state, payload); });
  auto launched = co_await std::move(op);
  if (!launched) co_return std::unexpected(kClosed);
  if (!*launched) co_return std::unexpected(launched->error());
  const application::LaunchAgentOutput& out = (*launched)->output;
  if (out.structured_session)
    co_return std::unexpected(ErrorDto{
        "UNSUPPORTED", "structured agent sessions do not stream over the PTY websocket"});
  auto attachment = c.state->core().ports->pty->attach_unpaced_output(out.session.id);
  if (!attachment) co_return std::unexpected(pty_error(attachment.error()));
  auto connected = reply_and_connect(c, frame.id, out.session.id,
                                     fmt::format("{}", out.session.id), out.session.rows,
                                     out.session.cols, std::move(*attachment), false,
                                     out.assigned_conversation_id);
  co_return co_await std::move(connected);
}

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
