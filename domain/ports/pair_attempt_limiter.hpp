// Counting of failed pairing attempts, which the pairing route asks before
// it tries a code and tells when a code is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"

namespace kavo::domain {

// Who attempts a pairing: the accepted origin ("<missing>" without one)
// and the route path.
struct RateLimitKey {
  std::string origin;
  std::string route;
};

struct PairLimiterError {
  struct Failed {
    static constexpr std::string_view kText = "pairing limiter failed";
  };
  KAVO_ERROR_ENUM(PairLimiterError, Failed);
};

class PairAttemptLimiter {
 public:
  virtual ~PairAttemptLimiter() = default;
  // True when the next attempt of `key` must be refused.
  virtual Result<bool, PairLimiterError> check(const RateLimitKey& key) = 0;
  virtual Result<void, PairLimiterError> record_failure(const RateLimitKey& key) = 0;
};

}  // namespace kavo::domain
