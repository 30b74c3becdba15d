// How a child process ended.
#pragma once

#include <cstdint>
#include <optional>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

// How a child ended: the exit code when it exited, none when a signal
// ended it.
struct ExitStatus {
  std::optional<std::int32_t> code;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

}  // namespace kavo::domain
