#include "base/os_error.hpp"

#include <fmt/core.h>

#include <cstring>

namespace kavo {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

}  // namespace kavo
