#include "domain/work/input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

const std::string kId = "00000000-0000-0000-0000-0000000000ab";

TEST(AgentBusyState, WireAndDiagnosticForms) {
  const AgentBusyState busy = AgentBusy{TicketId::from_uuid(*Uuid::parse(kId)), 42};
  EXPECT_EQ(json::write_compact(AgentBusyState{AgentIdle{}}), R"({"state":"idle"})");
  EXPECT_EQ(json::write_compact(busy),
            R"({"state":"busy","ticket":")" + kId + R"(","sinceMs":42})");
  EXPECT_EQ(debug_string(AgentBusyState{AgentIdle{}}), "Idle");
  EXPECT_EQ(debug_string(busy), "Busy { ticket: TicketId(" + kId + "), since_ms: 42 }");
}

TEST(InputSource, Json) {
  struct Case {
    std::string doc;
    std::string written;  // empty when refused
  };
  const Case cases[] = {
      {R"({"agentId":")" + kId + R"(","kind":"agent"})",
       R"({"kind":"agent","agentId":")" + kId + R"("})"},
      {R"({"kind":"human","agentId":7})", R"({"kind":"human"})"},
      {R"({"kind":"Agent","agentId":")" + kId + R"("})", ""},
      {R"({"agentId":")" + kId + R"("})", ""},
      {R"({"kind":"agent"})", ""},
      {R"({"kind":"agent","agentId":")" + kId + R"(","agentId":")" + kId + R"("})", ""},
  };
  for (const Case& c : cases) {
    const auto r = json::read<InputSource>(c.doc);
    EXPECT_EQ(r ? json::write_compact(*r) : "", c.written) << c.doc;
  }
}

}  // namespace
}  // namespace kavo::domain
