// The end of what a background command printed, carried in its result:
// at most `tail_cap_bytes()` of the last output bytes, as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kavo::infrastructure {

inline constexpr std::size_t kDefaultTailBytes = 8192;
inline constexpr std::size_t kMinTailBytes = 1024;
inline constexpr std::size_t kMaxTailBytes = 16384;

// KAVO_BG_TAIL_BYTES, read on every call: a decimal number (blanks around
// it and one leading "+" allowed) clamped to 1024..16384; unset or any
// other form gives 8192.
std::size_t tail_cap_bytes();

// The last `cap` bytes (all of them when there are fewer) as text. When
// the input was cut, continuation bytes at the window's start are dropped
// so that no half character leads; invalid sequences become U+FFFD. The
// text itself is never longer than `cap` bytes: the last whole characters
// that fit are kept.
std::string bounded_tail(std::span<const std::uint8_t> bytes, std::size_t cap);

}  // namespace kavo::infrastructure
