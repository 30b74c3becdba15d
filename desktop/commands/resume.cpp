// The automatic resume after a provider's session limit, armed or
// cancelled by hand.
#include <fmt/core.h>

#include "application/agent/session_limit.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "domain/ports/agent_session.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult cancel_resume(Call& call) {
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(text_arg(call, 0)));
  return answer(core_of(call).orchestrator->session_limits->cancel_resume(agent));
}

std::int64_t signed_arg(const Call& call, std::size_t i) {
  const auto* n = std::get_if<std::int64_t>(&call.args[i]);
  return n != nullptr ? *n : 0;
}

BodyResult set_resume_at(Call& call) {
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(text_arg(call, 0)));
  const std::int64_t resets_at = signed_arg(call, 1);
  const backend::core::BackendCore& core = core_of(call);

  std::vector<application::LiveAgentSnapshot> live;
  for (auto& s :
       application::LiveSessions(core.ports->terminal_sessions, core.ports->structured_sessions)
           .live_agent_snapshots())
    if (s.agent_id == agent) live.push_back(s);
  // Sessions are counted, not projects: a terminal and a structured
  // session of one agent are as ambiguous as two projects.
  if (live.empty())
    return fail(application::AppError::NotFound{
        fmt::format("aucune cellule vivante pour l'agent {}", agent)});
  if (live.size() > 1)
    return fail(application::AppError::Invalid{
        fmt::format("plusieurs projets vivants portent l'agent {}", agent)});

  const application::LiveAgentSnapshot& cell = live.front();
  std::optional<std::string> conversation;
  if (auto session =
          core.ports->structured_sessions->session_for_agent_in_project(cell.project_id, agent))
    conversation = session->conversation_id();
  core.orchestrator->session_limits->confirm_human_resume(cell.project_id, agent, cell.node_id,
                                                          std::move(conversation), resets_at);
  return answer_null();
}

}  // namespace

void register_resume_bodies(ipc::Router& router) {
  router.set_body("cancel_resume", cancel_resume);
  router.set_body("set_resume_at", set_resume_at);
}

}  // namespace kavo::desktop::commands
