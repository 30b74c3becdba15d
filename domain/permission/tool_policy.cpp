#include "domain/permission/tool_policy.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kavo::domain {

bool is_ticket_mutating_tool(std::string_view tool) {
  return std::ranges::find(kTicketMutatingTools, tool) != kTicketMutatingTools.end();
}

bool AgentToolPolicy::permits(std::string_view tool) const {
  return !restricted || std::ranges::find(allowed_tools, tool) != allowed_tools.end();
}

bool AgentToolPolicy::permits_ticket_mutation(std::string_view tool,
                                              IssueRef ticket_acted_on) const {
  if (!permits(tool)) return false;
  if (!is_ticket_mutating_tool(tool)) return true;
  return !ticket || *ticket == ticket_acted_on;
}

std::string ticket_assistant_requester(ProjectId project, IssueRef ticket) {
  std::string hex = project.to_string();
  std::erase(hex, '-');
  return fmt::format("ticket-assistant:{}:{}", hex, ticket.number());
}

AgentToolPolicy ticket_assistant_policy(IssueRef ticket) {
  return AgentToolPolicy{
      ticket, std::vector<std::string>(kTicketAssistantTools.begin(), kTicketAssistantTools.end()),
      true};
}

}  // namespace kavo::domain
