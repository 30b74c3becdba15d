#include "infrastructure/fs/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "diag/diag.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure::beneath {
namespace {

// Cleared at the first ENOSYS, so an old kernel pays for it once.
std::atomic<bool> have_openat2{true};

bool is_link(int at, const std::string& name) {
  struct stat st {};
  return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// An O_PATH open with O_NOFOLLOW hands out the link itself: refused here as
// every other open refuses it.
Result<UniqueFd, int> refuse_link_handle(UniqueFd fd, int flags) {
  if ((flags & O_PATH) == 0) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  return fd;
}

// The components to walk; EXDEV for an absolute path or "..".
Result<std::vector<std::string>, int> components(std::string_view relative) {
  if (relative.starts_with('/')) return std::unexpected(EXDEV);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(EXDEV);
    out.emplace_back(part);
  }
  return out;
}

// The error of a failed open of `name` in `at`: a link that O_NOFOLLOW or
// O_DIRECTORY turned away reads as ELOOP whatever the kernel said.
int open_error(int at, const std::string& name) {
  const int err = errno;
  if ((err == ENOTDIR || err == ELOOP) && is_link(at, name)) return ELOOP;
  return err;
}

Result<UniqueFd, int> walk(int root, std::string_view relative, int flags, mode_t mode) {
  const std::vector<std::string> parts = KAVO_TRY(components(relative));
  if (parts.empty()) {
    UniqueFd fd(::openat(root, ".", (flags & ~O_CREAT) | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
  }
  UniqueFd folder;
  int at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(open_error(at, parts[i]));
    folder = std::move(next);
    at = folder.get();
  }
  UniqueFd fd(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(open_error(at, parts.back()));
  return refuse_link_handle(std::move(fd), flags);
}

}  // namespace

Result<UniqueFd, int> open_root(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

Result<UniqueFd, int> open(int root, std::string_view relative, int flags, mode_t mode,
                           Resolve how) {
  if (how == Resolve::Walk || !have_openat2.load(std::memory_order_relaxed))
    return walk(root, relative, flags, mode);
  if (relative.starts_with('/')) return std::unexpected(EXDEV);
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  open_how request{};
  request.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  request.mode = (flags & O_CREAT) != 0 ? mode : 0;
  request.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &request, sizeof request);
    if (fd >= 0) return refuse_link_handle(UniqueFd(static_cast<int>(fd)), flags);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) {
      have_openat2.store(false, std::memory_order_relaxed);
      return walk(root, relative, flags, mode);
    }
    // O_DIRECTORY meeting a final link says ENOTDIR; it is a link all the same.
    if (errno == ENOTDIR) {
      open_how probe_how{};
      probe_how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
      probe_how.resolve = request.resolve;
      UniqueFd probe(
          static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &probe_how, sizeof probe_how)));
      struct stat st {};
      if (probe && ::fstat(probe.get(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(ELOOP);
      errno = ENOTDIR;
    }
    return std::unexpected(errno);
  }
}

Result<UniqueFd, int> make_folders(int root, std::string_view relative, mode_t mode) {
  const std::vector<std::string> parts = KAVO_TRY(components(relative));
  UniqueFd folder(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno);
  for (const std::string& part : parts) {
    if (::mkdirat(folder.get(), part.c_str(), mode) != 0 && errno != EEXIST)
      return std::unexpected(errno);
    UniqueFd next(
        ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(open_error(folder.get(), part));
    folder = std::move(next);
  }
  return folder;
}

std::vector<std::string> names(int folder) {
  std::vector<std::string> out;
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

std::optional<Owned> owned(std::string_view path) {
  constexpr std::string_view kFolder = ".kavoi";
  if (!path.starts_with('/')) return std::nullopt;
  for (std::size_t at = path.find(kFolder); at != std::string_view::npos;
       at = path.find(kFolder, at + 1)) {
    const std::size_t end = at + kFolder.size();
    if (path[at - 1] != '/' || (end < path.size() && path[end] != '/')) continue;
    std::string_view root = path.substr(0, at - 1);
    while (root.ends_with('/')) root.remove_suffix(1);
    return Owned{root.empty() ? std::string_view("/") : root, path.substr(at)};
  }
  return std::nullopt;
}

Result<UniqueFd, int> open_file(std::string_view path, int flags, mode_t mode) {
  if (const auto own = owned(path)) {
    const UniqueFd root = KAVO_TRY(open_root(std::string(own->root)));
    return open(root.get(), own->relative, flags, mode);
  }
  UniqueFd fd(::open(std::string(path).c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::optional<std::string> refusal_text(std::string_view path, int err) {
  if (err == ELOOP)
    return fmt::format("{}: refused, a symbolic link stands in the way (links are not followed here)",
                       path);
  if (err == EXDEV) return fmt::format("{}: refused, the path leaves the folder it must stay in", path);
  return std::nullopt;
}

domain::FsError error(std::string_view path, int err) {
  auto text = refusal_text(path, err);
  if (!text) return map_io(path, err);
  diag::diag("[fs] " + *text);
  return domain::FsError::Io{std::move(*text)};
}

}  // namespace kavo::infrastructure::beneath
