// The remote stop of a live agent: the stop both doors run, with nothing
// of the remote door's own after it.
#include "backend/commands/live_agents.hpp"
#include "backend/dto/agent_requests.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

Outcome invoke_stop_live_agent(const CommandArgs& args, const ServerCore& server) {
  const auto r = KAVO_TRY(required_request<dto::StopLiveAgentRequestDto>("stop_live_agent", args));
  return answer(KAVO_TRY(backend::commands::stop_live_agent(core_of(server), r)));
}

}  // namespace kavo::web_server
