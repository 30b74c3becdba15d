#include "infrastructure/issues/files.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include "domain/ports/file_system.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure::issues {

namespace {

using domain::IssueStoreError;

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void, IssueStoreError> write_all(int fd, std::string_view path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno));
    }
    if (n == 0) return std::unexpected(IssueStoreError::Store{"failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the lock file at `path` when nobody holds it and it is old
// enough not to be one being set up right now, or dated over a second in
// the future (the clock was set back since it was made: its age says
// nothing). True when it was removed.
bool remove_if_stale(const std::string& path) {
  auto opened = beneath::open_file(path, O_RDONLY);
  if (!opened) {
    if (opened.error() == ENOENT) return true;  // gone already: try again at once
    // A link where the lock belongs was planted: it goes, not what it names.
    if (opened.error() == ELOOP) {
      (void)beneath::error(path, ELOOP);
      return ::unlink(path.c_str()) == 0;
    }
    return false;
  }
  const int fd = opened->get();
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat held {};
    struct stat named {};
    const bool same = ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    const auto age = std::chrono::seconds(std::time(nullptr) - held.st_mtime);
    // time() reads a clock that may lag the file's stamp by a tick: a
    // second ahead is a file made just now.
    if (same && (age > kStaleLockAge || age.count() < -1)) removed = ::unlink(path.c_str()) == 0;
  }
  return removed;
}

}  // namespace

IssueStoreError io_error(const domain::FsError& e) { return IssueStoreError::Store{e.message()}; }

IssueStoreError io_error(std::string_view path, int err) { return io_error(map_io(path, err)); }

LockFile::LockFile(LockFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
  if (fd_ < 0) return;
  // Removed while still flocked, so no taker mistakes it for stale.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

Result<LockFile, IssueStoreError> acquire_lock(std::string_view path, std::string_view label) {
  if (const auto parent = parent_of(path); !parent.empty()) {
    if (auto made = make_folders(parent); !made) return std::unexpected(io_error(made.error()));
  }
  const std::string p(path);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto opened = beneath::open_file(p, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (opened) {
      const int fd = opened->release();
      // A fresh file that nobody else has opened: the flock cannot block.
      ::flock(fd, LOCK_EX);
      LockFile held(p, fd);
      if (auto written = write_all(fd, path, kLockContent); !written)
        return std::unexpected(std::move(written.error()));
      return held;
    }
    if (opened.error() != EEXIST) return std::unexpected(io_error(beneath::error(path, opened.error())));
    // A stale file counts as a try; the next one comes at once.
    if (remove_if_stale(p)) continue;
    std::this_thread::sleep_for(kLockRetryDelay);
  }
  return std::unexpected(IssueStoreError::Store{fmt::format("{} lock timed out", label)});
}

Result<void, IssueStoreError> write_atomic(std::string_view path, std::string_view bytes) {
  const auto parent = parent_of(path);
  if (parent.empty()) return std::unexpected(IssueStoreError::Store{"path has no parent"});
  if (auto made = make_folders(parent); !made) return std::unexpected(io_error(made.error()));
  // Writers here take no lock that spans processes, so only a sibling old
  // enough to be a killed writer's goes.
  remove_stale_temporaries(path, kStaleTemporaryAge);
  if (auto written = replace_file(path, bytes); !written)
    return std::unexpected(io_error(written.error()));
  return {};
}

}  // namespace kavo::infrastructure::issues
