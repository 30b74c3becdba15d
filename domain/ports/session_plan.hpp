// How a launch relates to the agent program's own conversation.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// How a launch relates to the agent program's own conversation.
struct SessionPlan {
  struct Fresh {
    friend bool operator==(const Fresh&, const Fresh&) = default;
  };
  // A new conversation under this identifier.
  struct Assign {
    std::string conversation;
    friend bool operator==(const Assign&, const Assign&) = default;
  };
  // Continue this earlier conversation.
  struct Resume {
    std::string conversation;
    friend bool operator==(const Resume&, const Resume&) = default;
  };
  using Variant = std::variant<Fresh, Assign, Resume>;

  template <AlternativeOf<Variant> V>
  SessionPlan(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const SessionPlan&, const SessionPlan&) = default;

  Variant value;
};

}  // namespace kavo::domain
