// Recognising a provider's rate-limit message in an agent's terminal output,
// and when the limit resets, from a profile's RateLimitPattern.
//
// The pattern is compiled once, when the detector is built: a pattern that
// does not compile is refused there, so matching output never fails. Time
// comes in as an argument; reset times are milliseconds since the epoch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "domain/profile/settings.hpp"

namespace re2 {
class RE2;
}

namespace kavo::domain {

// How a captured reset time is written.
enum class ResetTimeFormat : std::uint8_t {
  UnixSeconds,
  UnixMillis,
  Rfc3339,
  RelativeSeconds,  // fractions allowed
  RelativeMillis,
  WallClock,  // "hh:mm[:ss][am|pm]", the next such moment of the UTC clock
  ByLook,     // a number below 10^12 in magnitude is seconds, larger is ms;
              // other text is RFC 3339
};

// The format a `timeFormat` names, compared trimmed and ASCII
// case-insensitively; an absent or unknown name reads by look.
ResetTimeFormat reset_time_format(const std::optional<std::string>& time_format);

// Reads `text` (already trimmed) as `format` says, relative to `now_ms`;
// nothing when it cannot be read or the moment does not fit 64 bits.
std::optional<std::int64_t> read_reset_time(std::string_view text, ResetTimeFormat format,
                                            std::int64_t now_ms);

struct RateLimitHit {
  std::optional<std::int64_t> reset_at_ms;
  friend bool operator==(const RateLimitHit&, const RateLimitHit&) = default;
};

class RateLimitParser {
 public:
  // Invariant "rateLimitPattern.pattern is not a valid regular expression:
  // <reason>" when RE2 cannot compile the pattern.
  static DomainResult<RateLimitParser> create(const RateLimitPattern& pattern);

  // Searches one piece of output on its own (malformed UTF-8 read as
  // U+FFFD). A hit carries a reset time when `resetCapture` names a group
  // (by name first, else by number, "+" allowed) that took part in the
  // match and whose trimmed text reads in the pattern's time format.
  std::optional<RateLimitHit> scan(std::string_view output, std::int64_t now_ms) const;

 private:
  RateLimitParser() = default;

  std::shared_ptr<const re2::RE2> regex_;
  std::optional<int> reset_group_;
  ResetTimeFormat format_ = ResetTimeFormat::ByLook;
};

}  // namespace kavo::domain
