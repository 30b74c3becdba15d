#include "infrastructure/fs/atomic_write.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/uuid.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure {
namespace {

// Linux's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

std::string_view folder_of(std::string_view p) {
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string_view name_of(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

struct Target {
  std::string path;
  // Permission bits of the existing file; none for a new one.
  std::optional<mode_t> mode;
};

// Follows links at `path` to the file that is to be replaced. A dangling
// link gives its missing target, which is then created.
Result<Target, int> resolve(std::string_view path) {
  std::string p(path);
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return Target{std::move(p), std::nullopt};
      return std::unexpected(errno);
    }
    if (!S_ISLNK(st.st_mode)) return Target{std::move(p), st.st_mode & 07777};
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(errno);
    // A link rewritten longer between lstat and readlink: look again.
    if (static_cast<std::size_t>(n) >= link.size()) continue;
    link.resize(static_cast<std::size_t>(n));
    if (!link.starts_with('/')) link = fmt::format("{}/{}", folder_of(p), link);
    p = std::move(link);
  }
  return std::unexpected(ELOOP);
}

// Twelve random hex digits make the name unpredictable to anyone who
// would plant something there; O_EXCL makes a clash harmless.
constexpr std::size_t kTemporaryDigits = 12;

std::string temporary_name(std::string_view name) {
  const std::string id = Uuid::new_v4().to_string();
  return fmt::format(".{}.{}.tmp", name, std::string_view(id).substr(36 - kTemporaryDigits));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The target's folder opened for the sibling and the flush; links above the
// target were resolved already.
int replace(const Target& target, std::string_view bytes, FileMode mode) {
  const std::string folder(folder_of(target.path));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int err = replace_in(dir, name_of(target.path), bytes, mode, target.mode);
  ::close(dir);
  return err;
}

Result<void, domain::FsError> replace_owned(std::string_view path, beneath::Owned owned,
                                            std::string_view bytes, FileMode mode) {
  const std::string root(owned.root);
  auto opened = beneath::open_root(root);
  if (!opened) return std::unexpected(map_io(path, opened.error()));
  auto dir = beneath::open(opened->get(), folder_of(owned.relative), O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(beneath::error(path, dir.error()));
  const std::string name(name_of(owned.relative));
  struct stat st {};
  std::optional<mode_t> keep;
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The rename would replace the link, not write through it; refused all
    // the same, since a link there was planted.
    if (S_ISLNK(st.st_mode)) return std::unexpected(beneath::error(path, ELOOP));
    keep = st.st_mode & 07777;
  }
  if (const int err = replace_in(dir->get(), name, bytes, mode, keep); err != 0)
    return std::unexpected(map_io(path, err));
  return {};
}

}  // namespace

int replace_in(int folder, std::string_view name, std::string_view bytes, FileMode mode,
               std::optional<mode_t> keep) {
  // The rename needs only the folder: a file the user made read-only would
  // be replaced all the same, where a write in place is refused.
  if (keep && ::faccessat(folder, std::string(name).c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM))
    return EACCES;
  std::string tmp;
  int fd = -1;
  const mode_t create_mode = mode == FileMode::Private ? 0600 : 0666;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = temporary_name(name);
    fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  create_mode);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) return errno;
  }
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, tmp.c_str(), 0);
    return err;
  };
  const std::optional<mode_t> chmod_to = mode == FileMode::Private ? std::optional<mode_t>(0600) : keep;
  if (chmod_to && ::fchmod(fd, *chmod_to) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  const std::string target(name);
  if (::renameat(folder, tmp.c_str(), folder, target.c_str()) != 0) return fail(errno);
  // The new content is in place; flushing the folder makes the rename
  // durable. Folders that cannot be flushed (EINVAL) are taken as they are.
  if (::fsync(folder) != 0 && errno != EINVAL) return errno;
  return 0;
}

bool is_temporary_sibling(std::string_view entry, std::string_view file_name) {
  // "." name "." digits ".tmp"
  if (entry.size() != file_name.size() + kTemporaryDigits + 6 || !entry.starts_with('.') ||
      !entry.ends_with(".tmp") || entry.substr(1, file_name.size()) != file_name ||
      entry[1 + file_name.size()] != '.')
    return false;
  const std::string_view digits = entry.substr(2 + file_name.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

void remove_stale_temporaries(std::string_view path, std::chrono::seconds older_than) {
  const std::string folder(folder_of(path));
  auto opened = beneath::open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) return;
  const int fd = opened->get();
  const std::string_view name = name_of(path);
  const auto now = std::chrono::system_clock::now();
  for (const std::string& entry : beneath::names(fd)) {
    if (!is_temporary_sibling(entry, name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto made = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (now - made >= older_than) ::unlinkat(fd, entry.c_str(), 0);
  }
}

Result<void, domain::FsError> replace_file(std::string_view path, std::string_view bytes,
                                           FileMode mode) {
  if (const auto own = beneath::owned(path)) return replace_owned(path, *own, bytes, mode);
  auto target = resolve(path);
  if (!target) return std::unexpected(map_io(path, target.error()));
  if (const int err = replace(*target, bytes, mode); err != 0)
    return std::unexpected(map_io(path, err));
  return {};
}

}  // namespace kavo::infrastructure
