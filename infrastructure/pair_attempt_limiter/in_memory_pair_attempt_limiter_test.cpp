#include "infrastructure/pair_attempt_limiter/in_memory_pair_attempt_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "domain/ports/clock.hpp"

namespace kavo::infrastructure {
namespace pair_limiter_test {

// Unlike the shared fake, this one can read before the epoch.
class SetClock : public domain::Clock {
 public:
  std::int64_t now_millis() override { return now; }
  std::atomic<std::int64_t> now = 0;
};

struct Fixture {
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  InMemoryPairAttemptLimiter limiter{clock};

  void fail(const domain::RateLimitKey& key, std::int64_t at) {
    clock->now = at;
    ASSERT_TRUE(limiter.record_failure(key).has_value());
  }
  bool refused(const domain::RateLimitKey& key, std::int64_t at) {
    clock->now = at;
    return *limiter.check(key);
  }
};

const domain::RateLimitKey kPhone{"https://phone", "/api/pair"};

TEST(PairAttemptLimiter, AKeyIsRefusedFromItsFifthFailureInTheWindow) {
  Fixture f;
  for (std::int64_t i = 0; i < 4; ++i) f.fail(kPhone, i * 1000);
  EXPECT_FALSE(f.refused(kPhone, 4000));
  f.fail(kPhone, 4000);
  EXPECT_TRUE(f.refused(kPhone, 4000));
  // The window is open at its old end: a failure at 0 counts until 59999.
  EXPECT_TRUE(f.refused(kPhone, 59'999));
  EXPECT_FALSE(f.refused(kPhone, 60'000));
}

TEST(PairAttemptLimiter, ThirtyFailuresInAllRefuseEverybody) {
  for (const int failures : {29, 30}) {
    Fixture f;
    for (int i = 0; i < failures; ++i) f.fail({"origin-" + std::to_string(i), "/api/pair"}, i);
    EXPECT_EQ(f.refused({"never-failed", "/api/pair"}, 100), failures == 30) << failures;
  }
}

TEST(PairAttemptLimiter, KeysAreBothTextsExactly) {
  Fixture f;
  for (int i = 0; i < 5; ++i) f.fail(kPhone, 10);
  EXPECT_FALSE(f.refused({"HTTPS://PHONE", "/api/pair"}, 10));
  EXPECT_FALSE(f.refused({"https://phone", "/api/other"}, 10));
  EXPECT_TRUE(f.refused(kPhone, 10));
}

TEST(PairAttemptLimiter, CheckingNeverCountsAndTimesBeforeTheEpochAreZero) {
  Fixture f;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(f.refused(kPhone, 5));
  for (int i = 0; i < 5; ++i) f.fail(kPhone, -7'000'000);
  // Taken at 0, so still inside the window at 59999.
  EXPECT_TRUE(f.refused(kPhone, 59'999));
  EXPECT_FALSE(f.refused(kPhone, 60'000));
}

}  // namespace pair_limiter_test
}  // namespace kavo::infrastructure
