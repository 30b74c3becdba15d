// Failed pairing attempts of the last minute, in memory: a key with more
// than 4 is refused, and everybody while there are 30 or more in all.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "domain/ports/forward.hpp"
#include "domain/ports/pair_attempt_limiter.hpp"

namespace kavo::infrastructure {

class InMemoryPairAttemptLimiter final : public domain::PairAttemptLimiter {
 public:
  static constexpr std::int64_t kWindowMs = 60'000;
  static constexpr std::size_t kPerKeyLimit = 4;
  static constexpr std::size_t kGlobalLimit = 30;

  explicit InMemoryPairAttemptLimiter(std::shared_ptr<domain::Clock> clock);

  // Never fails; checking never counts as a failure.
  Result<bool, domain::PairLimiterError> check(const domain::RateLimitKey& key) override;
  Result<void, domain::PairLimiterError> record_failure(const domain::RateLimitKey& key) override;

 private:
  using Times = std::deque<std::int64_t>;
  std::int64_t now() const;

  std::shared_ptr<domain::Clock> clock_;
  std::mutex mutex_;
  Times all_;
  // Emptied lists stay: the keys are bounded by the failures' callers.
  std::unordered_map<std::string, Times> by_key_;
};

}  // namespace kavo::infrastructure
