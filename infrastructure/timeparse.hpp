// Time texts that agent programs print (epoch seconds or milliseconds,
// RFC 3339 timestamps) to milliseconds since the Unix epoch. The rules are
// the profile model's reset-time reading; this is the entry point for
// values that come without a named format.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavo::infrastructure {

// Trimmed first. An integer below 10^12 in magnitude counts seconds, a
// larger one milliseconds; a decimal number likewise; anything else is read
// as an RFC 3339 timestamp. Nothing when the text is none of these.
std::optional<std::int64_t> parse_absolute_ms(std::string_view text);

}  // namespace kavo::infrastructure
