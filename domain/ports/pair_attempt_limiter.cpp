#include "domain/ports/pair_attempt_limiter.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PairLimiterError)

}  // namespace kavo::domain
