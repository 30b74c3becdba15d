// The error of the background task store and runner.
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the background task store and runner.
struct BackgroundTaskPortError {
  struct NotFound {
    static constexpr std::string_view kText = "background task not found";
  };
  struct AlreadyExists {
    static constexpr std::string_view kText = "background task already exists";
  };
  struct Invalid {
    static constexpr std::string_view kText = "background task invalid: {}";
    std::string text;
  };
  struct Runner {
    static constexpr std::string_view kText = "background task runner failed: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "background task store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(BackgroundTaskPortError, NotFound, AlreadyExists, Invalid, Runner, Store);
};

}  // namespace kavo::domain
