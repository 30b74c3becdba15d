#include "application/orchestrator/service.hpp"

#include <gtest/gtest.h>

#include "application/testing/recording_event_bus.hpp"
#include "domain/events.hpp"
#include "domain/testing/fake_clock.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;

AgentId agent(std::uint8_t n) {
  Uuid::Bytes bytes{};
  bytes[15] = n;
  return AgentId::from_uuid(Uuid(bytes));
}

OrchestratorServicePorts bare_ports() {
  return {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

OrchestratorService bare_service() { return OrchestratorService(bare_ports()); }

TEST(OrchestratorServiceTest, AFreshServiceHasNoContextGuardAndTheFourHourCeiling) {
  auto service = bare_service();
  auto guard = service.require_context_guard();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().message(),
            "invalid input: FileGuard context/memory tools are not configured");
  EXPECT_EQ(service.ask_rendezvous_ceiling, std::chrono::seconds(14'400));
  EXPECT_EQ(service.now_ms(), 0u);
}

TEST(OrchestratorServiceTest, NowReadsTheGivenClock) {
  OrchestratorServicePorts ports = bare_ports();
  ports.clock = std::make_shared<domain::testing::FakeClock>(2);
  auto service = OrchestratorService(std::move(ports));
  EXPECT_EQ(service.now_ms(), 2u);
}

TEST(OrchestratorServiceTest, ReplyOutcomeCountsBytesAndPublishesWhenThereIsABus) {
  auto bus = std::make_shared<testing::RecordingEventBus>();
  OrchestratorServicePorts ports = bare_ports();
  ports.events = bus;
  auto service = OrchestratorService(std::move(ports));
  auto outcome = service.reply_outcome(agent(1), "Zoé", "héllo");
  EXPECT_EQ(outcome, (OrchestratorOutcome{"agent Zoé replied (6 bytes)", "héllo"}));
  EXPECT_EQ(bus->take(),
            (std::vector<domain::DomainEvent>{domain::DomainEvent::AgentReplied{agent(1), 6}}));

  auto quiet = bare_service();
  EXPECT_EQ(quiet.reply_outcome(agent(1), "b", ""),
            (OrchestratorOutcome{"agent b replied (0 bytes)", std::string()}));
}

TEST(OrchestratorServiceTest, ActiveWaitDependenciesFollowTheWaitsDepthFirst) {
  struct Case {
    std::vector<std::pair<int, int>> waits;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {{{1, 2}, {2, 3}, {1, 4}}, {4, 2, 3}},
      {{{1, 2}, {1, 3}, {2, 4}, {3, 4}}, {3, 4, 2}},
      {{{2, 3}}, {}},
  };
  for (const Case& c : cases) {
    auto service = bare_service();
    std::vector<OrchestratorService::WaitEdgeGuard> guards;
    for (auto [from, to] : c.waits) {
      auto guard = service.try_add_wait_edge(agent(from), agent(to));
      ASSERT_TRUE(guard.has_value());
      guards.push_back(std::move(*guard));
    }
    std::vector<AgentId> expected;
    for (int n : c.expected) expected.push_back(agent(n));
    EXPECT_EQ(service.active_wait_dependencies(agent(1)), expected);
  }
}

TEST(OrchestratorServiceTest, AWaitEdgeIsRefusedWhenItClosesACycleAndGoesWithItsGuard) {
  auto service = bare_service();
  EXPECT_FALSE(service.try_add_wait_edge(agent(1), agent(1)).has_value());
  {
    auto ab = service.try_add_wait_edge(agent(1), agent(2));
    ASSERT_TRUE(ab.has_value());
    EXPECT_FALSE(service.try_add_wait_edge(agent(2), agent(1)).has_value());
    auto again = service.try_add_wait_edge(agent(1), agent(2));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(service.active_wait_dependencies(agent(1)), std::vector<AgentId>{agent(2)});
  }
  EXPECT_TRUE(service.active_wait_dependencies(agent(1)).empty());
  EXPECT_TRUE(service.try_add_wait_edge(agent(2), agent(1)).has_value());
}

TEST(OrchestratorServiceTest, AWaitEdgeStaysWhileAnyAskOfThePairHoldsIt) {
  auto service = bare_service();
  auto first = service.try_add_wait_edge(agent(1), agent(2));
  auto second = service.try_add_wait_edge(agent(1), agent(2));
  ASSERT_TRUE(first.has_value() && second.has_value());
  first.reset();
  EXPECT_FALSE(service.try_add_wait_edge(agent(2), agent(1)).has_value());
  EXPECT_EQ(service.active_wait_dependencies(agent(1)), std::vector<AgentId>{agent(2)});
  second.reset();
  EXPECT_TRUE(service.active_wait_dependencies(agent(1)).empty());
  EXPECT_TRUE(service.try_add_wait_edge(agent(2), agent(1)).has_value());
}

TEST(OrchestratorServiceTest, ConversationIdsWithoutARegistryAreSymmetricAndPerProject) {
  auto service = bare_service();
  auto project = [](std::uint8_t n) {
    domain::Project p;
    Uuid::Bytes bytes{};
    bytes[0] = n;
    p.id = domain::ProjectId::from_uuid(Uuid(bytes));
    return p;
  };
  EXPECT_EQ(service.resolve_conversation(project(1), agent(1), agent(2)),
            service.resolve_conversation(project(1), agent(2), agent(1)));
  EXPECT_NE(service.resolve_conversation(project(1), agent(1), agent(2)),
            service.resolve_conversation(project(2), agent(1), agent(2)));
  Uuid::Bytes alone{};
  alone[0] = 1;
  alone[15] = 3;
  EXPECT_EQ(service.resolve_conversation(project(1), std::nullopt, agent(3)),
            domain::ConversationId::from_uuid(Uuid(alone)));
}

TEST(OrchestratorServiceTest, TurnLocksAreOnePerTarget) {
  auto service = bare_service();
  EXPECT_EQ(service.ask_lock_for(agent(1)), service.ask_lock_for(agent(1)));
  EXPECT_NE(service.ask_lock_for(agent(1)), service.ask_lock_for(agent(2)));
}

}  // namespace
}  // namespace kavo::application
