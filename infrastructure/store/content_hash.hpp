// The content hash the skill and template indexes keep beside each row:
// 64-bit SipHash-1-3 under an all-zero key over the text's bytes and one
// 0xFF byte, written as 16 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo::infrastructure::store {

// SipHash with one compression and three finalisation rounds.
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// content_hash("abc") is "ef09e0f4895a251d".
std::string content_hash(std::string_view text);

}  // namespace kavo::infrastructure::store
