// Waiting in a test for what other threads and processes finish in their
// own time: a condition polled until it holds, with a limit that detects a
// hang rather than times anything.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace kavo::infrastructure::testing {

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The threads of this process as the kernel lists them. A joined thread
// can stay listed for a moment after the join returned (it is reaped after
// its joiner wakes): a count expected to fall is waited for.
inline std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

}  // namespace kavo::infrastructure::testing
