#include "infrastructure/pair_attempt_limiter/in_memory_pair_attempt_limiter.hpp"

#include <fmt/core.h>

#include <utility>

#include "domain/ports/clock.hpp"

namespace kavo::infrastructure {
namespace {

void prune(std::deque<std::int64_t>& times, std::int64_t cutoff) {
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
}

std::string key_text(const domain::RateLimitKey& key) {
  return fmt::format("{}:{}", key.origin, key.route);
}

}  // namespace

InMemoryPairAttemptLimiter::InMemoryPairAttemptLimiter(std::shared_ptr<domain::Clock> clock)
    : clock_(std::move(clock)) {}

std::int64_t InMemoryPairAttemptLimiter::now() const {
  const auto t = clock_->now_millis();
  return t < 0 ? 0 : t;
}

Result<bool, domain::PairLimiterError> InMemoryPairAttemptLimiter::check(
    const domain::RateLimitKey& key) {
  const auto t = now();
  const auto cutoff = t - kWindowMs;
  std::lock_guard lock(mutex_);
  prune(all_, cutoff);
  auto& mine = by_key_[key_text(key)];
  prune(mine, cutoff);
  return mine.size() > kPerKeyLimit || all_.size() >= kGlobalLimit;
}

Result<void, domain::PairLimiterError> InMemoryPairAttemptLimiter::record_failure(
    const domain::RateLimitKey& key) {
  const auto t = now();
  const auto cutoff = t - kWindowMs;
  std::lock_guard lock(mutex_);
  prune(all_, cutoff);
  all_.push_back(t);
  auto& mine = by_key_[key_text(key)];
  prune(mine, cutoff);
  mine.push_back(t);
  return {};
}

}  // namespace kavo::infrastructure
