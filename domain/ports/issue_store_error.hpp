// The error of the ticket store and the ticket number allocator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the ticket store and the ticket number allocator.
struct IssueStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "issue not found";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "issue version conflict: expected {}, actual {}";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    static constexpr std::string_view kText = "issue invalid: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "issue store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(IssueStoreError, NotFound, VersionConflict, Invalid, Store);
};

}  // namespace kavo::domain
