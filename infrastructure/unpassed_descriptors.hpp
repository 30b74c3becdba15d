// What a program we start holds of ours: its streams and what is passed
// on purpose, never a descriptor of ours opened without close-on-exec (by
// us, a library or whoever started us: the user's SSH agent, the X
// server's pipe, our /proc files), through which a confined agent would
// reach what its rules keep from it. Async-signal-safe and free of
// anything but the C library, for a child that shares our memory and for
// the holder program alike.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kavo::infrastructure {

// Every descriptor from 3 on closed at the next exec but `kept` (one still
// needed until then, close-on-exec itself, such as a report of the exec's
// failure; -1 for none). A kernel before 5.11 cannot mark them all: they
// are closed at once, and before 5.9 one by one up to the open-file limit.
// The kernel is called directly: libc's wrappers and the sanitizers' keep
// state that a child sharing our memory must not touch.
__attribute__((no_sanitize("address", "undefined"))) inline void close_unpassed_at_exec(
    int kept) noexcept {
  constexpr unsigned kCloseRangeCloexec = 1U << 2;
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0) return;
  const auto close_range = [](unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0U) == 0;
  };
  const unsigned spared = kept >= 3 ? static_cast<unsigned>(kept) : 0U;
  if (spared == 0 ? close_range(3U, ~0U)
                  : close_range(3U, spared - 1) && close_range(spared + 1, ~0U))
    return;
  rlimit limit{};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) limit.rlim_cur = 1 << 20;
  for (rlim_t fd = 3; fd < limit.rlim_cur && fd < (1 << 20); ++fd)
    if (static_cast<int>(fd) != kept) ::syscall(SYS_close, static_cast<int>(fd));
}

}  // namespace kavo::infrastructure
