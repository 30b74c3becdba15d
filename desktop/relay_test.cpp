#include "desktop/relay.hpp"

#include <gtest/gtest.h>

#include "desktop/testing/fake_window_shell.hpp"

namespace kavo::desktop {
namespace {

using E = domain::DomainEvent;

TEST(EventRelay, ForwardsEveryEventButTerminalOutputInOrder) {
  auto bus = std::make_unique<infrastructure::AsyncBroadcastEventBus>();
  auto shell = std::make_shared<testing::FakeWindowShell>();
  auto relay = std::make_unique<EventRelay>(shell, bus->raw_receiver());
  const auto agent = domain::AgentId::new_random();
  const auto server = domain::LocalModelServerId::new_random();
  bus->publish(E::PtyOutput{domain::SessionId::new_random(), {104, 105}});
  bus->publish(E::AgentLaunchFailed{agent, "launch", "INTERNAL", "no cli"});
  bus->publish(E::ModelServerStatusChanged{
      server, domain::ModelServerLifecycleStatus{domain::ModelServerLifecycleStatus::Starting{}}});
  bus->publish(E::AgentLaunched{agent, domain::SessionId::new_random()});
  auto events = shell->wait_events(5);
  // The bus closes with its owner, which ends the relay.
  bus.reset();
  relay.reset();
  events = shell->events;
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.event);
  EXPECT_EQ(names,
            (std::vector<std::string>{"domain://event", "agent_launch_failed", "domain://event",
                                      "model_server_status_changed", "domain://event"}));
  EXPECT_NE(events[0].payload.find(R"("type":"agentLaunchFailed")"), std::string::npos)
      << events[0].payload;
  EXPECT_EQ(events[1].payload, R"({"agentId":")" + agent.to_string() +
                                   R"(","cause":"launch","code":"INTERNAL","message":"no cli"})");
  EXPECT_NE(events[2].payload.find(R"("type":"modelServerStatusChanged")"), std::string::npos);
  EXPECT_NE(events[3].payload.find(server.to_string()), std::string::npos);
  EXPECT_NE(events[4].payload.find(R"("type":"agentLaunched")"), std::string::npos);
}

TEST(EventRelay, GoesOnWithTheOldestEventAfterFallingBehind) {
  auto bus = std::make_unique<infrastructure::AsyncBroadcastEventBus>();
  auto shell = std::make_shared<testing::FakeWindowShell>();
  auto receiver = bus->raw_receiver();
  const std::size_t total = infrastructure::AsyncBroadcastEventBus::kCapacity + 10;
  std::vector<domain::AgentId> agents;
  // Published before the relay reads: the first ten are overwritten.
  for (std::size_t i = 0; i < total; ++i) {
    agents.push_back(domain::AgentId::new_random());
    bus->publish(E::AgentLaunched{agents.back(), domain::SessionId::new_random()});
  }
  auto relay = std::make_unique<EventRelay>(shell, std::move(receiver));
  shell->wait_events(infrastructure::AsyncBroadcastEventBus::kCapacity);
  bus.reset();
  relay.reset();
  ASSERT_EQ(shell->events.size(), infrastructure::AsyncBroadcastEventBus::kCapacity);
  EXPECT_NE(shell->events.front().payload.find(agents[10].to_string()), std::string::npos);
  EXPECT_NE(shell->events.back().payload.find(agents.back().to_string()), std::string::npos);
}

// Something outliving the shell may still hold the bus (a pump thread, a
// task): ending the relay must not wait for it, yet lose nothing held.
TEST(EventRelay, EndsWhileTheBusLivesOnAfterRelayingWhatItHeld) {
  auto bus = std::make_shared<infrastructure::AsyncBroadcastEventBus>();
  auto shell = std::make_shared<testing::FakeWindowShell>();
  auto receiver = bus->raw_receiver();
  for (int i = 0; i < 3; ++i)
    bus->publish(E::AgentLaunched{domain::AgentId::new_random(), domain::SessionId::new_random()});
  auto relay = std::make_unique<EventRelay>(shell, std::move(receiver));
  relay.reset();
  EXPECT_EQ(shell->events.size(), 3u);
  bus->publish(E::AgentLaunched{domain::AgentId::new_random(), domain::SessionId::new_random()});
  EXPECT_EQ(shell->events.size(), 3u);
}

}  // namespace
}  // namespace kavo::desktop
