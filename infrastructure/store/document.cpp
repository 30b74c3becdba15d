#include "infrastructure/store/document.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "base/utf8.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure::store::document {

std::string_view trim_root(std::string_view base) {
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  return base;
}

std::string join(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string out(trim_root(base));
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

domain::StoreError io_error(const domain::FsError& e) {
  return domain::StoreError::Io{e.message()};
}

domain::StoreError serialization_error(const json::Error& e) {
  return domain::StoreError::Serialization{e.text()};
}

domain::StoreResult<std::optional<std::string>> read_bytes(domain::FileSystem& fs,
                                                           std::string_view path) {
  auto bytes = fs.read(path);
  if (bytes) return std::move(*bytes);
  if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) return std::nullopt;
  return std::unexpected(io_error(bytes.error()));
}

domain::StoreResult<void> write_bytes(domain::FileSystem& fs, std::string_view folder,
                                      std::string_view path, std::string_view bytes,
                                      Access access) {
  if (auto made = fs.create_dir_all(folder); !made) return std::unexpected(io_error(made.error()));
  auto written =
      access == Access::OwnerOnly ? fs.write_private(path, bytes) : fs.write(path, bytes);
  if (!written)
    return std::unexpected(io_error(written.error()));
  return {};
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    // Documents are mostly ASCII: eight bytes at a time while none has its
    // high bit set.
    std::uint64_t word = 0;
    if (bytes.size() - i >= sizeof word) {
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const std::size_t n = utf8_sequence_length(p + i, bytes.size() - i);
    if (n == 0) return fmt::format("invalid utf-8 sequence from index {}", i);
    i += n;
  }
  return std::nullopt;
}

// One mutex per path, kept while anyone holds or waits for it; `file` is
// the flocked lock file while a thread holds the mutex, and `made` the
// folders its holder made for it, deepest first.
struct Lock::Entry {
  std::string key;
  std::mutex mutex;
  std::size_t users = 0;
  int file = -1;
  std::vector<std::string> made;
};

namespace {

std::pair<std::string_view, std::string_view> folder_and_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {slash == 0 ? std::string_view("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool same_file(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Makes the folder and its missing parents; the ones missing before,
// deepest first, land in `made`. False when it cannot be made.
bool make_folder(std::string_view folder, mode_t mode, std::vector<std::string>& made) {
  made.clear();
  std::string path(folder);
  struct stat st {};
  while (path.size() > 1 && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    made.push_back(path);
    path = std::string(folder_and_name(path).first);
  }
  if (make_folders(folder, mode)) return true;
  made.clear();
  return false;
}

// Tries this many times to hold a lock file that is still in place.
constexpr int kLockFileAttempts = 100;

// The flocked lock file of the document `key`, or -1 when it cannot be had.
// The folder is made for it, so that two processes making the first
// document of a folder lock one file; the folders made are recorded, to go
// again when the change writes nothing.
int lock_across_processes(const std::string& key, mode_t folder_mode,
                          std::vector<std::string>& made) {
  const std::string lock_path = lock_file_path(key);
  for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
    made.clear();
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
      if (!make_folder(folder_and_name(key).first, folder_mode, made)) return -1;
      fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      // Removed again by a holder that undid its first change: once more.
      if (fd < 0 && errno == ENOENT) continue;
    }
    if (fd < 0) {
      made.clear();
      return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      made.clear();
      return -1;
    }
    // A holder that undid its first change took the file away while we
    // waited: the lock is now the file at that name, if any.
    if (same_file(fd, lock_path)) return fd;
    ::close(fd);
  }
  made.clear();
  return -1;
}

// A change that wrote nothing leaves none of the folders its lock made.
// The lock file goes first, while still held, so that a waiter holding
// its descriptor sees it gone and locks the next one.
void undo_made_folders(Lock::Entry* e) {
  struct stat st {};
  if (e->made.empty() || ::lstat(e->key.c_str(), &st) == 0 || errno != ENOENT) return;
  ::unlink(lock_file_path(e->key).c_str());
  for (const std::string& folder : e->made)
    if (::rmdir(folder.c_str()) != 0) break;
}

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Lock::Entry>> entries;
};

Registry& registry() {
  // Never destroyed: locks may still be released while statics go away.
  static auto* r = new Registry;
  return *r;
}

std::string key_of(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path);
  return p.lexically_normal().string();
}

void release(Lock::Entry* e) {
  if (e->file >= 0) {
    undo_made_folders(e);
    e->made.clear();
    // Unlocked before closing: a child forked meanwhile shares the
    // descriptor until it executes, and must not hold the lock.
    ::flock(e->file, LOCK_UN);
    ::close(e->file);
    e->file = -1;
  }
  e->mutex.unlock();
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (--e->users == 0) r.entries.erase(e->key);
}

}  // namespace

Lock lock(std::string_view path, mode_t folder_mode) {
  Registry& r = registry();
  std::string key = key_of(path);
  Lock::Entry* e = nullptr;
  {
    std::lock_guard guard(r.mutex);
    auto& slot = r.entries[key];
    if (!slot) {
      slot = std::make_unique<Lock::Entry>();
      slot->key = std::move(key);
    }
    e = slot.get();
    ++e->users;
  }
  e->mutex.lock();
  e->file = lock_across_processes(e->key, folder_mode, e->made);
  if (e->file >= 0) remove_leftover_temporaries(e->key);
  return Lock(e);
}

std::string lock_file_path(std::string_view path) {
  const auto [folder, name] = folder_and_name(path);
  return fmt::format("{}/.{}.lock", folder, name);
}

void remove_leftover_temporaries(std::string_view path) {
  const auto [folder, name] = folder_and_name(path);
  const std::string dir_path(folder);
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temporary_sibling(entry->d_name, name)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

Result<void, domain::FsError> keep_private(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(map_io(path, errno));
  }
  if (st.st_uid != ::geteuid())
    return std::unexpected(domain::FsError::PermissionDenied{
        fmt::format("{} belongs to user {}, not to user {}", path, st.st_uid, ::geteuid())});
  if ((st.st_mode & 07777) != 0600 && ::chmod(p.c_str(), 0600) != 0)
    return std::unexpected(map_io(path, errno));
  return {};
}

Lock::Lock(Lock&& o) noexcept : entry_(std::exchange(o.entry_, nullptr)) {}

Lock& Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    if (entry_) release(entry_);
    entry_ = std::exchange(o.entry_, nullptr);
  }
  return *this;
}

Lock::~Lock() {
  if (entry_) release(entry_);
}

std::size_t locks_in_use() {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  return r.entries.size();
}

}  // namespace kavo::infrastructure::store::document
