// The file routines that the ticket number counter and the ticket store
// share: failures as IssueStoreError, whole-file replacement, and the lock
// file that serialises changes of one project's tickets across threads
// and processes.
//
// A lock file is created exclusively and holds "locked\n". Its holder also
// keeps an advisory flock on it, so a file whose holder has died (the
// kernel drops the flock with the process) is told apart from a live one:
// a taker that can flock a lock file older than 2 seconds, or dated in the
// future, removes it as stale. A busy lock is tried 50 times, 10 ms apart.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/issue_store_error.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure::issues {

inline constexpr int kLockAttempts = 50;
inline constexpr std::chrono::milliseconds kLockRetryDelay{10};
inline constexpr std::chrono::seconds kStaleLockAge{2};
inline constexpr std::string_view kLockContent = "locked\n";
// A temporary sibling this old is a killed writer's: a write takes
// milliseconds.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// A file failure as the store-failure case with the system's text.
domain::IssueStoreError io_error(const domain::FsError& e);
domain::IssueStoreError io_error(std::string_view path, int err);

// Holds a lock file until destroyed (or released), then removes it.
class [[nodiscard]] LockFile {
 public:
  LockFile(LockFile&& o) noexcept;
  LockFile& operator=(LockFile&& o) noexcept;
  ~LockFile();

  // Removes the file (ignoring a failure) and closes it.
  void release();
  const std::string& path() const { return path_; }

 private:
  friend Result<LockFile, domain::IssueStoreError> acquire_lock(std::string_view, std::string_view);
  LockFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
};

// Makes the lock's folder, then takes the lock. Still busy after the last
// attempt: "<label> lock timed out" (store-failure case), the other
// holder's file left in place.
Result<LockFile, domain::IssueStoreError> acquire_lock(std::string_view path,
                                                       std::string_view label);

// Makes the parent folder, then replaces the file whole through a hidden
// unique sibling and a rename: a failure leaves the old content.
Result<void, domain::IssueStoreError> write_atomic(std::string_view path, std::string_view bytes);

}  // namespace kavo::infrastructure::issues
