#include "application/agent/lifecycle/launch_failed.hpp"

#include <gtest/gtest.h>

#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::application {
namespace {

TEST(LaunchFailed, EventFields) {
  struct Case {
    AppError error;
    std::string cause, code, message;
  };
  const std::vector<Case> cases = {
      {AppError::ModelServer{"timeout", "no answer"}, "model_server", "timeout",
       "model server error (timeout): no answer"},
      {AppError::ModelServer{"not_wired",
                             "OpenCode profile references localModelServerId but no model "
                             "server service is wired"},
       "model_server", "not_wired",
       "model server error (not_wired): OpenCode profile references localModelServerId but no "
       "model server service is wired"},
      {AppError::Store{"disk"}, "launch", "STORE", "store error: disk"},
      {AppError::NotFound{"x"}, "launch", "NOT_FOUND", "not found: x"},
      {AppError::TargetCeilingActive{"t"}, "launch", "RENDEZVOUS_CEILING_ACTIVE",
       AppError(AppError::TargetCeilingActive{"t"}).message()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        agent_launch_failed(testing::kAgent, c.error),
        (domain::DomainEvent::AgentLaunchFailed{testing::kAgent, c.cause, c.code, c.message}));
  }
}

TEST(LaunchFailed, Published) {
  domain::testing::FakeEventBus bus;
  auto events = bus.subscribe();
  publish_agent_launch_failed(bus, testing::kAgent, AppError::Process{"boom"});
  bus.close();
  const std::optional<domain::DomainEvent> first = events->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, domain::DomainEvent(domain::DomainEvent::AgentLaunchFailed{
                        testing::kAgent, "launch", "PROCESS", "process error: boom"}));
  EXPECT_FALSE(events->next());
}

}  // namespace
}  // namespace kavo::application
