#include "infrastructure/background_task/tail.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "domain/validation.hpp"
#include "base/lossy_utf8.hpp"

namespace kavo::infrastructure {

std::size_t tail_cap_bytes() {
  const char* raw = std::getenv("KAVO_BG_TAIL_BYTES");
  if (raw == nullptr || !valid_utf8(raw)) return kDefaultTailBytes;
  std::string_view text = domain::validation::trim_white_space(raw);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultTailBytes;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return kDefaultTailBytes;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, kMinTailBytes, kMaxTailBytes));
}

std::string bounded_tail(std::span<const std::uint8_t> bytes, std::size_t cap) {
  std::span<const std::uint8_t> window = bytes;
  if (bytes.size() > cap) {
    window = bytes.last(cap);
    auto lead = std::find_if(window.begin(), window.end(),
                             [](std::uint8_t b) { return b < 0x80 || b > 0xBF; });
    window = window.subspan(static_cast<std::size_t>(lead - window.begin()));
  }
  std::string text =
      lossy_utf8(std::string_view(reinterpret_cast<const char*>(window.data()), window.size()));
  // Each invalid byte decodes to a three-byte U+FFFD, so binary output can
  // outgrow the cap (and the record's limit) once decoded: drop whole
  // characters from the front until it fits again.
  if (text.size() <= cap) return text;
  std::size_t from = text.size() - cap;
  while (from < text.size() && (static_cast<std::uint8_t>(text[from]) & 0xC0) == 0x80) ++from;
  return text.substr(from);
}

}  // namespace kavo::infrastructure
