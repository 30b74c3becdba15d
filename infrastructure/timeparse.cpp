#include "infrastructure/timeparse.hpp"

#include "domain/profile/rate_limit.hpp"
#include "domain/validation.hpp"

namespace kavo::infrastructure {

std::optional<std::int64_t> parse_absolute_ms(std::string_view text) {
  return domain::read_reset_time(domain::validation::trim_white_space(text),
                                 domain::ResetTimeFormat::ByLook, 0);
}

}  // namespace kavo::infrastructure
