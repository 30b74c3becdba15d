// How a child process ended.
#pragma once

#include <cstdint>
#include <optional>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

// How a child ended: the exit code when it exited, none when a signal
// ended it or when its status was lost.
struct ExitStatus {
  std::optional<std::int32_t> code;
  // Someone else reaped the child first (the orphan sweep): that it ended
  // is all that is known.
  bool lost = false;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

}  // namespace kavo::domain
