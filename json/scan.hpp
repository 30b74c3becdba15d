// Runs of whitespace and of plain string bytes, sixteen bytes at a time
// where the input has that many left; byte by byte at its end and where
// the target has no SSE2.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavo::json::scan {

constexpr bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Not a quote, a backslash, a control character or part of a multi-byte
// sequence.
constexpr bool is_plain_string_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The first index from `at` whose byte is not whitespace, or `n`.
inline std::size_t whitespace_end(const unsigned char* bytes, std::size_t at, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  while (at + 16 <= n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i ws =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, space), _mm_cmpeq_epi8(b, newline)),
                     _mm_or_si128(_mm_cmpeq_epi8(b, tab), _mm_cmpeq_epi8(b, cr)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xffffu;
    if (other != 0) return at + static_cast<std::size_t>(std::countr_zero(other));
    at += 16;
  }
#endif
  while (at < n && is_whitespace(bytes[at])) ++at;
  return at;
}

// Eight bytes a word, for targets without SSE2: a byte stops the run when
// it is a quote, a backslash, below the space or has its top bit set.
inline std::size_t plain_run_end_by_words(const unsigned char* bytes, std::size_t at,
                                          std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (at + 8 <= n) {
      std::uint64_t v;
      std::memcpy(&v, bytes + at, 8);
      // Each test may flag bytes above a true hit (a borrow), never below:
      // the lowest flag is exact.
      const std::uint64_t stop = zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\')) |
                                 ((v - kOnes * 0x20) & ~v & kHigh) | (v & kHigh);
      if (stop != 0) return at + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
      at += 8;
    }
  }
  while (at < n && is_plain_string_byte(bytes[at])) ++at;
  return at;
}

// The first index from `at` whose byte is not a plain string byte, or `n`.
inline std::size_t plain_run_end(const unsigned char* bytes, std::size_t at, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  while (at + 16 <= n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    // Signed: bytes from 0x80 up count as below the space, with the
    // control characters.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)),
                     _mm_cmplt_epi8(b, space));
    const auto hit = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (hit != 0) return at + static_cast<std::size_t>(std::countr_zero(hit));
    at += 16;
  }
  while (at < n && is_plain_string_byte(bytes[at])) ++at;
  return at;
#else
  return plain_run_end_by_words(bytes, at, n);
#endif
}

}  // namespace kavo::json::scan
