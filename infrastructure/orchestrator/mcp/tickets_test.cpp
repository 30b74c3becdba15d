#include "infrastructure/orchestrator/mcp/tickets.hpp"

#include <gtest/gtest.h>

#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

TEST(ToolErrors, Forms) {
  const auto e = TicketToolError::create("invalid", "missing expectedVersion");
  EXPECT_EQ(fmt::format("{}", e), "invalid: missing expectedVersion");
  EXPECT_EQ(json::write_compact(e.to_value()),
            R"({"code":"invalid","message":"missing expectedVersion"})");
  EXPECT_EQ(json::write_compact(e), json::write_compact(e.to_value()));
  const auto t = TemplateToolError::create("notConfigured", "template tools are not configured");
  EXPECT_EQ(fmt::format("{}", t), "notConfigured: template tools are not configured");
  EXPECT_EQ(json::write_compact(t.to_value()),
            R"({"code":"notConfigured","message":"template tools are not configured"})");
}

TEST(ToolNames, MatchWholeCatalogueNamesOnly) {
  struct Case {
    std::string name;
    bool ticket, template_;
  };
  const std::vector<Case> cases = {
      {"kavo_sprint_list", true, false},     {"kavo_ticket_read_carnet", true, false},
      {"kavo_ticket_create", true, false},   {"kavo_template_read", false, true},
      {"kavo_template_delete", false, true}, {"kavo_ask_agent", false, false},
      {"kavo_ticket_delete", false, false},  {"", false, false},
      {"KAVO_TICKET_READ", false, false},    {"kavo_ticket_read ", false, false},
      {"kavo_template_rea", false, false},   {"kavo_template_reads", false, false},
      {"KAVO_TEMPLATE_LIST", false, false},  {"kavo_create_skill", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tickets::is_ticket_tool(c.name), c.ticket) << c.name;
    EXPECT_EQ(templates::is_template_tool(c.name), c.template_) << c.name;
  }
  for (const auto& t : tickets::catalogue()) EXPECT_TRUE(tickets::is_ticket_tool(t.name));
  for (const auto& t : templates::catalogue()) EXPECT_TRUE(templates::is_template_tool(t.name));
}

}  // namespace
}  // namespace kavo::infrastructure
