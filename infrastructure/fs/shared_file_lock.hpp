// The lock Claude Code takes to save ~/.claude.json, taken by Kavo the same
// way so that neither loses the other's save. Claude Code locks through
// proper-lockfile: the lock is the folder "<path of the file>.lock" (a
// linked file's lock at the link, not at its target),
// made with mkdir (which only one maker wins), and a lock whose time is
// more than 10 s old is stale, left by a holder that died, and may be
// removed. A holder keeps the lock briefly: Kavo never refreshes its time.
//
//   auto lock = KAVO_TRY(lock_shared_file("/home/u/.claude.json"));
//   // read, change, replace; the lock goes with `lock`.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::infrastructure {

inline constexpr std::chrono::milliseconds kSharedLockStale{10'000};
// Long enough for a lock whose holder died to go stale.
inline constexpr std::chrono::milliseconds kSharedLockWait{11'000};

// The lock of `path`, waited for at most `wait`; a lock still held then is
// `Io` naming the lock folder.
Result<std::unique_ptr<domain::FileLockToken>, domain::FsError> lock_shared_file(
    std::string_view path, std::chrono::milliseconds wait = kSharedLockWait);

}  // namespace kavo::infrastructure
