#include "json/error.hpp"

#include <fmt/format.h>

namespace kavo::json {

std::string Error::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace kavo::json
