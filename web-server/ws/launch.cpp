#include "web-server/ws/launch.hpp"

#include <fmt/core.h>

#include <optional>
#include <utility>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/conversation/rotate.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/dto/agent_requests.hpp"
#include "base/uuid.hpp"
#include "domain/ports/project_store.hpp"
#include "web-server/state.hpp"
#include "web-server/ws/terminals.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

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

}  // namespace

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

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
