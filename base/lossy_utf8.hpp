// Bytes from outside (a child's terminal output, a log file) as valid
// UTF-8 text: each maximal invalid part becomes one U+FFFD, the usual lossy
// decoding, so a cut character costs one replacement, not one per byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavo {

std::string lossy_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8 as it stands.
bool valid_utf8(std::string_view bytes);

// The offset of the first byte that starts no well-formed sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace kavo
