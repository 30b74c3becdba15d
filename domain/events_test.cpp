#include "domain/events.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace kavo::domain {
namespace {

using E = DomainEvent;

TEST(DomainEvent, SharedNamesDifferByTheirFixedValue) {
  const ProjectId p;
  const AgentId a;
  const TaskId t;
  struct Case {
    DomainEvent event;
    EventLabel label;
  };
  const Case cases[] = {
      {E::BackgroundTaskStarted{p, t, a}, {"backgroundTaskChanged", "state", "started"}},
      {E::BackgroundTaskStateChanged{BackgroundTaskState::Running, p, t, a},
       {"backgroundTaskChanged", "state", "Running"}},
      {E::BackgroundTaskStateChanged{BackgroundTaskState::Expired, p, t, a},
       {"backgroundTaskChanged", "state", "Expired"}},
      {E::BackgroundTaskCompleted{p, t, a}, {"backgroundTaskChanged", "state", "completed"}},
      {E::BackgroundTaskFailed{p, t, a}, {"backgroundTaskChanged", "state", "failed"}},
      {E::BackgroundTaskCancelled{p, t, a}, {"backgroundTaskChanged", "state", "cancelled"}},
      {E::BackgroundTaskDeliveryPending{p, t, a},
       {"backgroundTaskChanged", "state", "deliveryPending"}},
      {E::BackgroundTaskDelivered{p, t, a}, {"backgroundTaskChanged", "state", "delivered"}},
      {E::AgentInboxQueued{a, 3}, {"agentInboxChanged", "action", "queued"}},
      {E::AgentInboxDrained{a, 2}, {"agentInboxChanged", "action", "drained"}},
      {E::AgentWakeScheduled{p, a}, {"agentWakeChanged", "action", "scheduled"}},
      {E::AgentWakeStarted{p, a}, {"agentWakeChanged", "action", "started"}},
      {E::AgentWakeFailed{p, a, "busy"}, {"agentWakeChanged", "action", "failed"}},
      {E::AllDevicesRevoked{}, {"allDevicesRevoked", "", ""}},
      {E::PtyOutput{SessionId{}, {0x1b, 0x5b}}, {"ptyOutput", "", ""}},
      {E::ModelServerStatusChanged{LocalModelServerId{}, ModelServerLifecycleStatus::Probing{}},
       {"modelServerStatusChanged", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(event_label(c.event), c.label) << c.label.name;
}

// One event of the alternative T; value-initialised where its fields allow.
template <class T>
DomainEvent sample() {
  if constexpr (std::is_same_v<T, E::PluginInstalled>)
    return E::PluginInstalled{PluginId{}, *PluginVersion::create("1.0.0")};
  else if constexpr (std::is_same_v<T, E::MemorySaved>)
    return E::MemorySaved{*MemorySlug::create("note")};
  else if constexpr (std::is_same_v<T, E::MemoryDeleted>)
    return E::MemoryDeleted{*MemorySlug::create("note")};
  else if constexpr (std::is_same_v<T, E::ModelServerStatusChanged>)
    return E::ModelServerStatusChanged{LocalModelServerId{},
                                       ModelServerLifecycleStatus::Starting{}};
  else
    return T{};
}

template <class F, std::size_t... I>
void for_each_alternative(F&& f, std::index_sequence<I...>) {
  (f(sample<std::variant_alternative_t<I, DomainEvent::Variant>>()), ...);
}

TEST(DomainEvent, EveryAlternativeHasAName) {
  static_assert(std::variant_size_v<DomainEvent::Variant> == 69);
  std::set<std::string> names;
  int unnamed = 0;
  int labels_with_value = 0;
  for_each_alternative(
      [&](const DomainEvent& e) {
        const EventLabel label = event_label(e);
        if (label.name.empty()) ++unnamed;
        if (!label.key.empty()) ++labels_with_value;
        names.insert(std::string(label.name));
      },
      std::make_index_sequence<69>{});
  EXPECT_EQ(unnamed, 0);
  // 69 alternatives, of which 7 share backgroundTaskChanged, 2
  // agentInboxChanged and 3 agentWakeChanged.
  EXPECT_EQ(names.size(), 69u - 6 - 1 - 2);
  EXPECT_EQ(labels_with_value, 12);
}

}  // namespace
}  // namespace kavo::domain
