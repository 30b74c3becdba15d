#include "application/health.hpp"

#include <gtest/gtest.h>

#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::application {
namespace {

TEST(Health, AnswersWithoutPublishing) {
  auto events = std::make_shared<domain::testing::FakeEventBus>();
  auto stream = events->subscribe();
  HealthUseCase health({std::make_shared<domain::testing::FakeClock>(1234),
                        std::make_shared<domain::testing::SequentialIdGenerator>(), events});
  auto a = health.execute("ping");
  auto b = health.execute(std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->version, "0.3.0");
  EXPECT_TRUE(a->alive);
  EXPECT_EQ(a->time_millis, 1234);
  EXPECT_EQ(a->note, "ping");
  EXPECT_EQ(b->note, std::nullopt);
  EXPECT_EQ(a->correlation_id, domain::testing::SequentialIdGenerator::nth(1).to_string());
  EXPECT_NE(a->correlation_id, b->correlation_id);
  events->close();
  EXPECT_FALSE(stream->next());  // no projectCreated for a random id
}

}  // namespace
}  // namespace kavo::application
