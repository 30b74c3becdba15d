#include "infrastructure/fs/shared_file_lock.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure {
namespace {

using Clock = std::chrono::system_clock;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool stale(const struct stat& st) {
  const auto at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return at < Clock::now() - kSharedLockStale;
}

class FolderLock final : public domain::FileLockToken {
 public:
  FolderLock(std::string folder, struct timespec made) : folder_(std::move(folder)), made_(made) {}
  // A lock taken over as stale by another meanwhile is theirs: left.
  ~FolderLock() override {
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && same_time(st.st_mtim, made_))
      ::rmdir(folder_.c_str());
  }

 private:
  std::string folder_;
  struct timespec made_;
};

// The file's path made absolute, links left as they are: Claude Code
// locks a linked file at the link's own path, not at its target.
std::string lock_path(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::string(path), ec);
  return ec ? std::string(path) : absolute.lexically_normal().string();
}

}  // namespace

Result<std::unique_ptr<domain::FileLockToken>, domain::FsError> lock_shared_file(
    std::string_view path, std::chrono::milliseconds wait) {
  const std::string folder = lock_path(path) + ".lock";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::mkdir(folder.c_str(), 0777) == 0) {
      // The lock's time is now, as its other takers judge staleness by it.
      ::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0) {
        const int err = errno;
        ::rmdir(folder.c_str());
        return std::unexpected(map_io(folder, err));
      }
      return std::make_unique<FolderLock>(folder, st.st_mtim);
    }
    if (errno != EEXIST) return std::unexpected(map_io(folder, errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // released meanwhile
      return std::unexpected(map_io(folder, errno));
    }
    // Left by a holder that died: removed, then raced for as any lock.
    if (stale(st) && S_ISDIR(st.st_mode) && (::rmdir(folder.c_str()) == 0 || errno == ENOENT))
      continue;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(domain::FsError::Io{fmt::format(
          "{}: still held by another program after {} ms", folder, wait.count())});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kavo::infrastructure
