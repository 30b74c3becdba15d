#include "base/lossy_utf8.hpp"

#include <cstddef>

#include "base/utf8.hpp"

namespace kavo {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes at `p` start a well-formed sequence that the input cuts
// off or breaks: they are replaced together.
std::size_t invalid_part(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  std::size_t n = 1;
  while (n <= need && n < avail && p[n] >= lo && p[n] <= hi) {
    ++n;
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run being copied
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(p + i, bytes.size() - i);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append(kReplacement);
    i += invalid_part(p + i, bytes.size() - i);
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(p + i, bytes.size() - i);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

}  // namespace kavo
