// What the seccomp programs of a confined child share: the architecture
// they know, where a call's number and arguments lie, and the two kinds
// of instruction they are written in.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>

#include <cstdint>

namespace kavo::infrastructure::seccomp_program {

#if defined(__x86_64__)
inline constexpr bool kKnown = true;
inline constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
// The x32 calls share the architecture and carry this bit in their number.
inline constexpr std::uint32_t kX32Bit = 0x40000000U;
#elif defined(__aarch64__)
inline constexpr bool kKnown = true;
inline constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
inline constexpr std::uint32_t kX32Bit = 0;
#else
// A program for no other architecture: the child's launch stops.
inline constexpr bool kKnown = false;
inline constexpr std::uint32_t kArch = 0;
inline constexpr std::uint32_t kX32Bit = 0;
#endif

inline constexpr std::uint32_t kArchAt = offsetof(seccomp_data, arch);
inline constexpr std::uint32_t kNumberAt = offsetof(seccomp_data, nr);
// The low halves of the first two arguments (both architectures are
// little-endian).
inline constexpr std::uint32_t kFirstAt = offsetof(seccomp_data, args);
inline constexpr std::uint32_t kSecondAt = offsetof(seccomp_data, args) + 8;

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) {
  return sock_filter{code, 0, 0, k};
}
constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes,
                           std::uint8_t no) {
  return sock_filter{code, yes, no, k};
}

}  // namespace kavo::infrastructure::seccomp_program
