// The events of a structured session's reply stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain {

// One event of a structured session's reply stream. `Final` is the last
// event that matters in a turn; every other event counts as progress; a
// `RateLimited` event is remembered so that a turn ending without `Final`
// can be resumed after the reset.
struct ReplyEvent {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  // The tool's name, or the item type the agent program reports.
  struct ToolActivity {
    std::string label;
    friend bool operator==(const ToolActivity&, const ToolActivity&) = default;
  };
  struct Announcement {
    std::string text;
    friend bool operator==(const Announcement&, const Announcement&) = default;
  };
  struct Progress {
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  // When the limit resets, in milliseconds since the Unix epoch.
  struct RateLimited {
    std::optional<std::uint64_t> resets_at_ms;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Final {
    std::string text;
    friend bool operator==(const Final&, const Final&) = default;
  };
  using Variant =
      std::variant<TextDelta, ToolActivity, Announcement, Progress, RateLimited, Error, Final>;

  template <AlternativeOf<Variant> V>
  ReplyEvent(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const ReplyEvent&, const ReplyEvent&) = default;

  Variant value;
};

using ReplyStream = Stream<ReplyEvent>;

}  // namespace kavo::domain
