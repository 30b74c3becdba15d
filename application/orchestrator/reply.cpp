// The reply turn: a target answering an ask by itself hands its text to
// the waiting ticket in its own mailbox queue.
#include <fmt/core.h>

#include "application/orchestrator/service.hpp"
#include "diag/diag.hpp"
#include "domain/permission/permission.hpp"
#include "domain/ports/agent_mailbox.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {

inline constexpr std::string_view kReplyUnwired =
    "kavo_reply n'est pas disponible : file inter-agents non câblée";

AppResult<OrchestratorOutcome> OrchestratorService::reply(const domain::Project& project,
                                                          domain::AgentId from,
                                                          std::optional<domain::TicketId> ticket,
                                                          std::string result) {
  const std::string label = ticket ? ticket->to_string() : std::string("head");
  diag::diag(fmt::format("[rendezvous] kavo_reply received: from agent {} ticket={} result_len={}",
                         from, label, result.size()));
  if (!mailbox) {
    diag::diag(fmt::format(
        "[rendezvous] kavo_reply DROPPED: from agent {} (file inter-agents non câblée)", from));
    return std::unexpected(AppError::Invalid{std::string(kReplyUnwired)});
  }
  const domain::RuntimeAgentKey key{project.id, from};
  auto handed = ticket ? mailbox->resolve_ticket(key, *ticket, std::move(result))
                       : mailbox->resolve(key, std::move(result));
  if (!handed) {
    std::string text = handed.error().message();
    diag::diag(fmt::format("[rendezvous] kavo_reply UNMATCHED: from agent {} ticket={} err={}",
                           from, label, text));
    return std::unexpected(AppError::Invalid{std::move(text)});
  }
  diag::diag(
      fmt::format("[rendezvous] kavo_reply correlated: from agent {} ticket={}", from, label));
  if (input_mediator) input_mediator->mark_idle(key);
  return OrchestratorOutcome{fmt::format("reply from agent {} delivered", from), std::nullopt};
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_reply(
    const domain::Project& project, domain::OrchestratorCommand::AgentReply command) {
  return reply(project, command.requester, command.ticket, std::move(command.result));
}

}  // namespace kavo::application
