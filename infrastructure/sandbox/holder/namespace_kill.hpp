// Finding and killing the processes of one mount namespace by a look at
// /proc, for the holder and for Kavo alike. Async-signal-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kavo::infrastructure::holder {

// One pass over /proc: SIGKILL to each process but `self` with a thread
// in the mount namespace `target` (its /proc/<pid>/ns/mnt) when `kill`;
// how many were found. A process whose first thread has exited while
// others run is found by those.
int kill_pass(const struct stat& target, pid_t self, bool kill = true) noexcept;

}  // namespace kavo::infrastructure::holder
