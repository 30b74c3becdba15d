#include "base/open_file_limit.hpp"

#include <atomic>

namespace kavo {

namespace {

std::atomic<rlim_t> before_raise{0};

}  // namespace

rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      rlim_t unset = 0;
      before_raise.compare_exchange_strong(unset, limit.rlim_cur);
      return raised.rlim_cur;
    }
  }
  return limit.rlim_cur;
}

rlim_t open_file_limit_before_raise() noexcept { return before_raise.load(); }

}  // namespace kavo
