// Stopping a running agent after the agents it waits on; its terminal, if
// it had one, takes no more typing from the page.
#include "backend/commands/live_agents.hpp"

#include "backend/dto/agents.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult stop_live_agent(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::StopLiveAgentRequestDto>(call, 0));
  const auto stopped = KAVO_TRY(backend::commands::stop_live_agent(*call.state->core, request));
  if (stopped.kind == dto::LiveWorkSessionKindDto::Pty)
    door_of(call).writers.forget(stopped.session_id);
  return answer(stopped);
}

}  // namespace

void register_live_agent_bodies(ipc::Router& router) {
  router.set_body("stop_live_agent", stop_live_agent);
}

}  // namespace kavo::desktop::commands
