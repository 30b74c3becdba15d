// The agent launch through the window: a launched terminal's output
// reaches the page through the agent terminal pump, which also reports the
// rate limits it recognises.
#include "backend/commands/launch.hpp"

#include "application/agent/session_limit.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/profile/rate_limit.hpp"

namespace kavo::desktop::commands {

namespace {

using application::AppError;

dto::TerminalSessionDto session_dto(const application::LaunchAgentOutput& out) {
  return {out.session.id,
          out.session.cwd,
          out.session.rows,
          out.session.cols,
          out.assigned_conversation_id,
          out.engine_session_id,
          out.structured_session ? dto::CellKind::Chat : dto::CellKind::Pty};
}

// Only a new terminal session of a profile without a structured adapter
// whose pattern compiles gets a detector.
std::optional<domain::RateLimitParser> rate_limit_parser(
    const std::optional<domain::AgentProfile>& profile) {
  if (!profile || profile->structured_adapter || !profile->rate_limit_pattern) return std::nullopt;
  auto parser = domain::RateLimitParser::create(*profile->rate_limit_pattern);
  if (!parser) return std::nullopt;
  return std::move(*parser);
}

struct AgentPumpTarget {
  domain::ProjectId project;
  domain::AgentId agent;
  domain::NodeId node;
  std::optional<std::string> conversation;
};

// What the terminal printed before the page listened goes first; each
// chunk is tested alone for a rate limit before it is forwarded.
dto::DtoResult<void> attach_agent_output(const backend::core::BackendCore& core, WindowDoor& door,
                                         domain::SessionId session,
                                         std::shared_ptr<ViewChannel> channel,
                                         std::optional<domain::RateLimitParser> parser,
                                         AgentPumpTarget target) {
  auto attachment = core.ports->pty->attach_output(session);
  if (!attachment)
    return fail(application::error_from(std::type_identity<AppError>(), attachment.error()));
  const std::uint64_t generation = door.pty_bridge->register_channel(session, std::move(channel));
  if (!attachment->scrollback.empty())
    (void)door.pty_bridge->try_send_output_if(
        session, generation,
        std::string(attachment->scrollback.begin(), attachment->scrollback.end()));
  OutputPumps::Tap tap;
  if (parser)
    tap = [parser = std::move(*parser), limits = core.orchestrator->session_limits,
           clock = core.ports->clock, target = std::move(target)](const domain::ByteChunk& chunk) {
      const std::string_view text(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      if (auto hit = parser.scan(text, clock->now_millis()))
        limits->on_rate_limited(target.project, target.agent, target.node, target.conversation,
                                hit->reset_at_ms);
    };
  if (!door.pumps.start(session, generation, std::move(attachment->output), door.pty_bridge,
                        std::move(tap))) {
    door.pty_bridge->unregister_if(session, generation);
    return fail(AppError::Process{"terminal output pump could not start"});
  }
  return {};
}

BodyResult launch_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::LaunchAgentRequestDto>(call, 0));
  WindowDoor& door = door_of(call);
  const auto launched = KAVO_TRY(backend::commands::launch_agent(
      *call.state->core, request,
      [&door](std::function<void()> task) { return door.rotations.start(std::move(task)); }));
  const application::LaunchAgentOutput& out = launched.output;
  if (!out.structured_session)
    KAVO_TRY(attach_agent_output(
        core_of(call), door, out.session.id, channel_arg(call, 1), rate_limit_parser(out.profile),
        {launched.project.id, launched.agent, out.session.node_id, request.conversation_id}));
  return answer(session_dto(out));
}

}  // namespace

void register_launch_bodies(ipc::Router& router) { router.set_body("launch_agent", launch_agent); }

}  // namespace kavo::desktop::commands
