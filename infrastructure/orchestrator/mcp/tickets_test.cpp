#include "infrastructure/orchestrator/mcp/tickets.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

TEST(TicketToolError, Forms) {
  const auto e = TicketToolError::create("invalid", "invalid ticket status: \"x\"");
  EXPECT_EQ(e.to_string(), "invalid: invalid ticket status: \"x\"");
  EXPECT_EQ(fmt::format("{}", e), "invalid: invalid ticket status: \"x\"");
  EXPECT_EQ(json::write_compact(e.to_value()),
            R"({"code":"invalid","message":"invalid ticket status: \"x\""})");
  EXPECT_EQ(json::write_compact(e), json::write_compact(e.to_value()));
}

}  // namespace
}  // namespace kavo::infrastructure
