// Whether an agent shows signs of activity.
#pragma once

#include <cstdint>

namespace kavo::domain {

enum class AgentLiveness : std::uint8_t { Alive, Stalled };

}  // namespace kavo::domain
