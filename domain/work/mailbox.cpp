#include "domain/work/mailbox.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/error_enum_format.hpp"
#include "base/invariant.hpp"
#include "base/overloaded.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(MailboxError)
KAVO_ERROR_MESSAGE(InboxError)

Ticket Ticket::create(TicketId id, std::string requester_label, std::string task) {
  return Ticket{id, std::move(requester_label), std::move(task), ConversationId{}, std::nullopt};
}

QueuedTicketSnapshot QueuedTicketSnapshot::of(const Ticket& ticket, std::size_t position) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  return QueuedTicketSnapshot{ticket.id,
                              ticket.requester_label,
                              ticket.task,
                              ticket.conversation_id,
                              ticket.requester_agent_id,
                              static_cast<std::uint32_t>(std::min(position, kMax))};
}

std::vector<QueuedTicketSnapshot> snapshot_queue(std::span<const Ticket> queue) {
  std::vector<QueuedTicketSnapshot> out;
  out.reserve(queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i)
    out.push_back(QueuedTicketSnapshot::of(queue[i], i));
  return out;
}

std::string debug_string(InboxItemKind kind) {
  switch (kind) {
    case InboxItemKind::UserMessage: return "UserMessage";
    case InboxItemKind::AgentDelegation: return "AgentDelegation";
    case InboxItemKind::BackgroundCompletion: return "BackgroundCompletion";
    case InboxItemKind::ResumeNotice: return "ResumeNotice";
  }
  KAVO_INVARIANT(false, "inbox item kind outside its declared values");
}

std::string debug_string(const InboxSource& source) {
  using S = InboxSource;
  return std::visit(Overloaded{
                        [](const S::Human&) { return std::string("Human"); },
                        [](const S::Agent& a) {
                          return fmt::format("Agent {{ agent_id: {} }}", debug_string(a.agent_id));
                        },
                        [](const S::BackgroundTask& t) {
                          return fmt::format("BackgroundTask {{ task_id: {} }}",
                                             debug_string(t.task_id));
                        },
                        [](const S::System&) { return std::string("System"); },
                    },
                    source.value);
}

std::optional<ResumePlan> plan_resume(std::int64_t now_ms, const SessionLimitNotice& notice,
                                      std::optional<std::string> prompt) {
  if (!notice.resets_at_ms) return std::nullopt;
  return ResumePlan{std::move(prompt), std::max(*notice.resets_at_ms, now_ms)};
}

}  // namespace kavo::domain
