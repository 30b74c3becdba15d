// "/proc/self/fd/<fd>": the mount calls take the exact file held open,
// never a path that could be swapped for a link meanwhile. Async-signal-
// safe, for a child between fork and exec.
#pragma once

#include <cstddef>
#include <cstring>

namespace kavo::infrastructure {

inline void fd_path(int fd, char (&out)[32]) noexcept {
  constexpr char kPrefix[] = "/proc/self/fd/";
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  char digits[12];
  int n = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t at = sizeof kPrefix - 1;
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
}

}  // namespace kavo::infrastructure
