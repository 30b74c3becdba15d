#include "infrastructure/orchestrator/mcp/policy.hpp"

#include <gtest/gtest.h>

namespace kavo::infrastructure {
namespace {

domain::AgentToolPolicy only(std::string tool) { return {std::nullopt, {std::move(tool)}, true}; }

TEST(ToolPolicyRegistry, KeepsOnePolicyPerExactRequester) {
  ToolPolicyRegistry registry;
  domain::AgentToolPolicyStore& port = registry;
  EXPECT_EQ(port.get_policy("ticket-assistant:ab:4"), std::nullopt);
  port.set_policy("ticket-assistant:ab:4", only("kavo_ticket_read"));
  port.set_policy("ticket-assistant:ab:4", only("kavo_ticket_link"));
  EXPECT_EQ(registry.get("ticket-assistant:ab:4"), only("kavo_ticket_link"));
  EXPECT_EQ(registry.get("Ticket-Assistant:AB:4"), std::nullopt);
  port.clear_policy("nobody");
  port.clear_policy("ticket-assistant:ab:4");
  EXPECT_EQ(port.get_policy("ticket-assistant:ab:4"), std::nullopt);
}

}  // namespace
}  // namespace kavo::infrastructure
