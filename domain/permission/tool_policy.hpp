// A requester's in-memory tool policy: which `kavo_*` tools it may call,
// and which one ticket the ticket-mutating tools may act on. It comes on
// top of the project's durable MCP tool policy; nothing of it is stored.
//
//   store.set_policy(ticket_assistant_requester(project, IssueRef(5)),
//                    ticket_assistant_policy(IssueRef(5)));
//   policy.permits_ticket_mutation("kavo_ticket_update", IssueRef(6));   // false
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ids.hpp"
#include "domain/work/issue.hpp"

namespace kavo::domain {

// The tools that change a ticket.
inline constexpr std::array<std::string_view, 7> kTicketMutatingTools = {
    "kavo_ticket_create",          "kavo_ticket_update",        "kavo_ticket_update_status",
    "kavo_ticket_update_priority", "kavo_ticket_update_carnet", "kavo_ticket_link",
    "kavo_ticket_unlink"};

// What the assistant of one ticket may call, in this order.
inline constexpr std::array<std::string_view, 8> kTicketAssistantTools = {
    "kavo_ticket_read",          "kavo_ticket_update",
    "kavo_ticket_update_status", "kavo_ticket_update_priority",
    "kavo_ticket_read_carnet",   "kavo_ticket_update_carnet",
    "kavo_ticket_link",          "kavo_ticket_unlink"};

bool is_ticket_mutating_tool(std::string_view tool);

struct AgentToolPolicy {
  // The one ticket that ticket-mutating tools may act on, when present.
  std::optional<IssueRef> ticket;
  std::vector<std::string> allowed_tools;
  // False: every tool is permitted and the list decides nothing.
  bool restricted = false;

  bool permits(std::string_view tool) const;
  bool permits_ticket_mutation(std::string_view tool, IssueRef ticket_acted_on) const;

  friend bool operator==(const AgentToolPolicy&, const AgentToolPolicy&) = default;
};

// The requester name of the assistant of ticket #N:
// "ticket-assistant:<project id as 32 hex digits>:<N>".
std::string ticket_assistant_requester(ProjectId project, IssueRef ticket);

// Restricted to the assistant's eight tools and confined to ticket #N.
AgentToolPolicy ticket_assistant_policy(IssueRef ticket);

// Keeps at most one policy per requester name, in memory only.
class AgentToolPolicyStore {
 public:
  virtual ~AgentToolPolicyStore() = default;
  // Replaces an earlier policy of that name.
  virtual void set_policy(std::string requester, AgentToolPolicy policy) = 0;
  virtual std::optional<AgentToolPolicy> get_policy(std::string_view requester) const = 0;
  virtual void clear_policy(std::string_view requester) = 0;
};

}  // namespace kavo::domain
