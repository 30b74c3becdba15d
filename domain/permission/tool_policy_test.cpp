#include "domain/permission/tool_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavo::domain {
namespace {

TEST(AgentToolPolicy, Table) {
  const AgentToolPolicy open{std::nullopt, {"kavo_ticket_read"}, false};
  const AgentToolPolicy open_on_5{IssueRef(5), {}, false};
  const AgentToolPolicy closed{std::nullopt, {}, true};
  const AgentToolPolicy reader{std::nullopt, {"kavo_ticket_read"}, true};
  const AgentToolPolicy unscoped{std::nullopt, {"kavo_ticket_update"}, true};
  const AgentToolPolicy assistant = ticket_assistant_policy(IssueRef(5));
  struct Case {
    const AgentToolPolicy* policy;
    std::string tool;
    std::uint64_t ticket;
    bool permits, mutation;
  };
  const Case cases[] = {
      {&open, "kavo_ask_agent", 6, true, true},
      {&open, "kavo_ticket_update", 9, true, true},
      {&open_on_5, "kavo_ticket_link", 5, true, true},
      {&open_on_5, "kavo_ticket_link", 6, true, false},
      {&open_on_5, "kavo_ticket_create", 6, true, false},
      {&closed, "kavo_ticket_read", 1, false, false},
      {&closed, "kavo_list_agents", 1, false, false},
      {&reader, "kavo_ticket_read", 1, true, true},
      {&reader, "KAVO_TICKET_READ", 1, false, false},
      {&reader, "kavo_ticket_read ", 1, false, false},
      {&unscoped, "kavo_ticket_update", 42, true, true},
      {&assistant, "kavo_ticket_update", 5, true, true},
      {&assistant, "kavo_ticket_update", 6, true, false},
      {&assistant, "kavo_ticket_read", 6, true, true},
      {&assistant, "kavo_ticket_unlink", 5, true, true},
      {&assistant, "kavo_ticket_create", 5, false, false},
      {&assistant, "kavo_ask_agent", 5, false, false},
      {&assistant, "kavo_sprint_list", 5, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.policy->permits(c.tool), c.permits) << c.tool;
    EXPECT_EQ(c.policy->permits_ticket_mutation(c.tool, IssueRef(c.ticket)), c.mutation)
        << c.tool << " #" << c.ticket;
  }
}

TEST(AgentToolPolicy, TicketAssistant) {
  const AgentToolPolicy p = ticket_assistant_policy(IssueRef(12));
  EXPECT_TRUE(p.restricted);
  EXPECT_EQ(p.ticket, IssueRef(12));
  EXPECT_EQ(p.allowed_tools,
            (std::vector<std::string>{"kavo_ticket_read", "kavo_ticket_update",
                                      "kavo_ticket_update_status", "kavo_ticket_update_priority",
                                      "kavo_ticket_read_carnet", "kavo_ticket_update_carnet",
                                      "kavo_ticket_link", "kavo_ticket_unlink"}));
  const auto project =
      ProjectId::from_uuid(Uuid::parse("0123ABCD-0000-4000-8000-00000000FFFF").value());
  EXPECT_EQ(ticket_assistant_requester(project, IssueRef(12)),
            "ticket-assistant:0123abcd00004000800000000000ffff:12");
}

}  // namespace
}  // namespace kavo::domain
