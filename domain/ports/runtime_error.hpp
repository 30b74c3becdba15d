// The error of the agent runtime and of the permission probe.
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the agent runtime port.
struct RuntimeError {
  struct Failed {
    static constexpr std::string_view kText = "agent runtime: {}";
    std::string text;
  };
  struct InvalidInvocation {
    static constexpr std::string_view kText = "agent runtime: invalid invocation: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(RuntimeError, Failed, InvalidInvocation);
};

}  // namespace kavo::domain
