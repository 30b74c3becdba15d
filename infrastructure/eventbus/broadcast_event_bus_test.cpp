#include "infrastructure/eventbus/broadcast_event_bus.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "domain/events.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/id/uuid_generator.hpp"

namespace kavo::infrastructure {
namespace {

// Event n carries the UUID whose low bytes are n, so order is checkable.
domain::DomainEvent event(std::uint64_t n) {
  auto text = fmt::format("00000000-0000-4000-8000-{:012x}", n);
  return domain::DomainEvent{
      domain::DomainEvent::ProjectCreated{domain::ProjectId::from_uuid(*Uuid::parse(text))}};
}

std::uint64_t number(const domain::DomainEvent& e) {
  const auto* created = e.get_if<domain::DomainEvent::ProjectCreated>();
  if (created == nullptr) return ~std::uint64_t{0};
  std::uint64_t n = 0;
  for (int i = 10; i < 16; ++i) n = (n << 8) | created->project_id.uuid().bytes()[i];
  return n;
}

std::vector<std::uint64_t> drain(RawEventReceiver& r) {
  std::vector<std::uint64_t> seen;
  for (;;) {
    auto next = r.try_next();
    if (auto* e = std::get_if<domain::DomainEvent>(&next)) {
      seen.push_back(number(*e));
    } else {
      return seen;
    }
  }
}

TEST(EventBus, ReceiversSeeOnlyLaterEventsInOrder) {
  AsyncBroadcastEventBus bus;
  bus.publish(event(0));
  auto a = bus.raw_receiver();
  bus.publish(event(1));
  auto b = bus.raw_receiver();
  bus.publish(event(2));
  EXPECT_EQ(drain(*a), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(drain(*b), (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(std::holds_alternative<RawEventReceiver::Empty>(a->try_next()));
}

TEST(EventBus, ASlowReaderSkipsToTheOldestHeldEvent) {
  AsyncBroadcastEventBus bus;
  auto raw = bus.raw_receiver();
  auto iter = bus.subscribe();
  for (std::uint64_t n = 0; n < 1030; ++n) bus.publish(event(n));

  auto lag = raw->try_next();
  ASSERT_TRUE(std::holds_alternative<RawEventReceiver::Lagged>(lag));
  EXPECT_EQ(std::get<RawEventReceiver::Lagged>(lag).missed, 6u);
  auto rest = drain(*raw);
  ASSERT_EQ(rest.size(), 1024u);
  EXPECT_EQ(rest.front(), 6u);
  EXPECT_EQ(rest.back(), 1029u);

  // The blocking iterator is not told of the gap.
  EXPECT_EQ(number(*iter->next()), 6u);
}

TEST(EventBus, ReceiversDrainWhatIsHeldThenSeeTheEnd) {
  auto bus = std::make_unique<AsyncBroadcastEventBus>();
  auto iter = bus->subscribe();
  auto raw = bus->raw_receiver();
  bus->publish(event(1));
  bus->publish(event(2));
  bus.reset();

  EXPECT_EQ(number(*iter->next()), 1u);
  EXPECT_EQ(number(*iter->next()), 2u);
  EXPECT_FALSE(iter->next().has_value());
  EXPECT_FALSE(iter->next().has_value());
  EXPECT_EQ(drain(*raw), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(std::holds_alternative<RawEventReceiver::Closed>(raw->try_next()));
}

TEST(EventBus, ReadinessFiresOnceOnPublishOrAtOnce) {
  AsyncBroadcastEventBus bus;
  auto raw = bus.raw_receiver();
  int calls = 0;
  raw->on_ready([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  bus.publish(event(1));
  bus.publish(event(2));
  EXPECT_EQ(calls, 1);
  raw->on_ready([&] { ++calls; });  // something is waiting already
  EXPECT_EQ(calls, 2);

  // A dropped receiver's callback is never called.
  auto other = bus.raw_receiver();
  other->on_ready([&] { ++calls; });
  other.reset();
  bus.publish(event(3));
  EXPECT_EQ(calls, 2);
}

TEST(EventBus, BlockingReadersGetEveryEventFromPublishingThreads) {
  AsyncBroadcastEventBus bus;
  constexpr std::uint64_t kPerThread = 200;  // well under the capacity
  std::vector<std::unique_ptr<domain::EventStream>> subs;
  for (int i = 0; i < 3; ++i) subs.push_back(bus.subscribe());
  std::vector<std::thread> readers;
  std::vector<std::uint64_t> counts(subs.size());
  for (std::size_t i = 0; i < subs.size(); ++i) {
    readers.emplace_back([&, i] {
      for (std::uint64_t k = 0; k < 2 * kPerThread; ++k) {
        if (subs[i]->next()) ++counts[i];
      }
    });
  }
  std::thread p1([&] {
    for (std::uint64_t n = 0; n < kPerThread; ++n) bus.publish(event(n));
  });
  std::thread p2([&] {
    for (std::uint64_t n = 0; n < kPerThread; ++n) bus.publish(event(n));
  });
  p1.join();
  p2.join();
  for (auto& t : readers) t.join();
  for (auto c : counts) EXPECT_EQ(c, 2 * kPerThread);
}

TEST(SystemClock, MillisecondsOfGivenTimes) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point at;
    std::int64_t want;
  };
  const Case cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{seconds(1) + nanoseconds(999'999'999)}, 1999},
      {system_clock::time_point{nanoseconds(-1)}, 0},
      {system_clock::time_point{seconds(-5)}, 0},
      {system_clock::time_point{seconds(1'700'000'000) + microseconds(123'999)}, 1'700'000'000'123},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_millis(c.at), c.want);
}

TEST(UuidGenerator, FreshVersionFourIds) {
  UuidGenerator ids;
  const auto a = ids.new_uuid().to_string();
  const auto b = ids.new_uuid().to_string();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace kavo::infrastructure
