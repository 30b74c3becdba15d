// The error of the JSON and Markdown stores of the user data folder and of the
// project folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the JSON and Markdown stores of the user data folder and of
// the project folder.
struct StoreError {
  struct NotFound {
    static constexpr std::string_view kText = "not found";
  };
  struct Serialization {
    static constexpr std::string_view kText = "serialization failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "store io failed: {}";
    std::string text;
  };
  // A document that parses but breaks a rule of the store.
  struct Invalid {
    static constexpr std::string_view kText = "invalid persisted item: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(StoreError, NotFound, Serialization, Io, Invalid);
};

template <class T>
using StoreResult = Result<T, StoreError>;

}  // namespace kavo::domain
