// The error of the memory note store and of the memory recall.
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the memory note store.
struct MemoryError {
  struct NotFound {
    static constexpr std::string_view kText = "memory not found";
  };
  struct Frontmatter {
    static constexpr std::string_view kText = "memory frontmatter error: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "memory io failed: {}";
    std::string text;
  };
  struct Serialization {
    static constexpr std::string_view kText = "memory serialization failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(MemoryError, NotFound, Frontmatter, Io, Serialization);
};

}  // namespace kavo::domain
