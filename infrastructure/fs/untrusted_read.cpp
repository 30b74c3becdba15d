#include "infrastructure/fs/untrusted_read.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Cleared at the first ENOSYS: such a kernel gets the walk, which follows
// no link at all.
std::atomic<bool> have_openat2{true};

domain::FsError refused(std::string text) { return domain::FsError::Refused{std::move(text)}; }

bool climbs(std::string_view relative) {
  if (relative.starts_with('/')) return true;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// The path of an open file, as /proc tells it.
Result<std::string, int> fd_path(int fd) {
  char path[PATH_MAX];
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(self.c_str(), path, sizeof path);
  if (n < 0) return std::unexpected(errno);
  if (n >= static_cast<ssize_t>(sizeof path)) return std::unexpected(ENAMETOOLONG);
  return std::string(path, static_cast<std::size_t>(n));
}

bool beneath_path(std::string_view tree, std::string_view path) {
  return path.starts_with(tree) &&
         (path.size() == tree.size() || tree == "/" || path[tree.size()] == '/');
}

// A link met on the way that leaves the root: which one, and where to.
struct LeavingLink {
  std::string link;
  std::string target;
};

struct WalkError {
  int err;
  std::optional<LeavingLink> leaving;
};

void push_components(std::vector<std::string>& pending, std::string_view path) {
  // `pending` is a stack: the path's first component goes on top.
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The links of `relative` resolved one by one beneath `root`: a relative
// target as the kernel would, an absolute one that names a place beneath
// the root (by its real path or as the caller spelt it) as the relative
// link to the same place. The file is then opened with no link left on
// the way; a link that leaves the root is named in the error.
Result<UniqueFd, WalkError> walk_inner_links(int root, std::string_view spelt,
                                             std::string_view relative, int flags) {
  while (spelt.size() > 1 && spelt.ends_with('/')) spelt.remove_suffix(1);
  const auto real = fd_path(root);
  std::vector<std::string> roots{std::string(spelt)};
  if (real && *real != spelt) roots.push_back(*real);
  std::vector<std::string> pending;
  push_components(pending, relative);
  std::vector<std::string> resolved;
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return std::unexpected(WalkError{EXDEV, std::nullopt});
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string at = joined(resolved);
    struct stat st {};
    if (::fstatat(root, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      continue;  // what is not a link is the final open's to judge
    if (++links > 40) return std::unexpected(WalkError{ELOOP, std::nullopt});
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(root, at.c_str(), buf, sizeof buf);
    if (n < 0 || n >= static_cast<ssize_t>(sizeof buf))
      return std::unexpected(WalkError{n < 0 ? errno : ENAMETOOLONG, std::nullopt});
    const std::string target(buf, static_cast<std::size_t>(n));
    resolved.pop_back();
    if (target.starts_with('/')) {
      const auto inside = std::find_if(roots.begin(), roots.end(), [&](const std::string& r) {
        return beneath_path(r, target);
      });
      if (inside == roots.end())
        return std::unexpected(WalkError{EXDEV, LeavingLink{at, target}});
      resolved.clear();
      push_components(pending, std::string_view(target).substr(inside->size()));
      continue;
    }
    // A relative target that climbs above the root leaves it.
    std::size_t depth = resolved.size();
    std::vector<std::string> check;
    push_components(check, target);
    for (auto it = check.rbegin(); it != check.rend(); ++it) {
      if (*it == "..") {
        if (depth == 0) return std::unexpected(WalkError{EXDEV, LeavingLink{at, target}});
        --depth;
      } else if (*it != ".") {
        ++depth;
      }
    }
    push_components(pending, target);
  }
  auto fd = beneath::open(root, joined(resolved), flags);
  if (!fd) return std::unexpected(WalkError{fd.error(), std::nullopt});
  return std::move(*fd);
}

// openat2 beneath `root`, inner links followed but no magic link; the walk
// (no link at all) where the kernel has no openat2. A link openat2 refuses
// as leaving is walked: an absolute one may name a place inside.
Result<UniqueFd, WalkError> open_following_inner_links(int root, std::string_view spelt,
                                                       std::string_view relative, int flags) {
  auto plain = [](Result<UniqueFd, int> r) -> Result<UniqueFd, WalkError> {
    if (!r) return std::unexpected(WalkError{r.error(), std::nullopt});
    return std::move(*r);
  };
  if (!have_openat2.load(std::memory_order_relaxed))
    return plain(beneath::open(root, relative, flags, 0, beneath::Resolve::Walk));
  if (relative.starts_with('/')) return std::unexpected(WalkError{EXDEV, std::nullopt});
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) {
      have_openat2.store(false, std::memory_order_relaxed);
      return plain(beneath::open(root, relative, flags, 0, beneath::Resolve::Walk));
    }
    if (errno == EXDEV && !climbs(relative)) return walk_inner_links(root, spelt, relative, flags);
    return std::unexpected(WalkError{errno, std::nullopt});
  }
}

Result<UniqueFd, WalkError> open_beneath(int root, const domain::UntrustedFile& file,
                                         int flags) {
  if (file.follow_inner_links)
    return open_following_inner_links(root, file.root, file.relative, flags);
  auto fd = beneath::open(root, file.relative, flags);
  if (!fd) return std::unexpected(WalkError{fd.error(), std::nullopt});
  return std::move(*fd);
}

domain::FsError open_error(int root, const domain::UntrustedFile& file, std::string_view shown,
                           const WalkError& error) {
  const int err = error.err;
  switch (err) {
    case EXDEV:
      if (climbs(file.relative)) return refused(fmt::format("{} leaves {}", shown, file.place));
      if (!error.leaving)
        return refused(fmt::format("{} is a link that leaves {}", shown, file.place));
      if (error.leaving->link == file.relative)
        return refused(fmt::format("{} is a link to {}, which leaves {}", shown,
                                   error.leaving->target, file.place));
      return refused(fmt::format("{} is reached through {}, a link to {}, which leaves {}", shown,
                                 error.leaving->link, error.leaving->target, file.place));
    case ELOOP:
      if (!file.follow_inner_links || !have_openat2.load(std::memory_order_relaxed))
        return refused(
            fmt::format("{} is a link, and no link is followed in {}", shown, file.place));
      return refused(
          fmt::format("{} is a link that is not followed in {} (a loop, or a link "
                      "through /proc)",
                      shown, file.place));
    // What open says of a socket, or of a device without a driver: named
    // by what stands there.
    case ENXIO:
    case ENODEV:
    case EOPNOTSUPP: {
      auto probe = open_beneath(root, file, O_PATH);
      struct stat st {};
      if (probe && ::fstat(probe->get(), &st) == 0 && !special_kind(st.st_mode).empty())
        return refused(
            fmt::format("{} is {}, not a regular file", shown, special_kind(st.st_mode)));
      return map_io(shown, err);
    }
    default: return map_io(shown, err);
  }
}

domain::FsError too_large(std::string_view shown, std::size_t max_bytes) {
  return refused(fmt::format("{} is larger than {} bytes, the most read here", shown, max_bytes));
}

}  // namespace

std::string_view special_kind(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

Result<UniqueFd, domain::FsError> open_untrusted(int root, const domain::UntrustedFile& file,
                                                 std::string_view shown) {
  auto fd = open_beneath(root, file, kReadFlags);
  if (!fd) return std::unexpected(open_error(root, file, shown, fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(map_io(shown, errno));
  if (const std::string_view kind = special_kind(st.st_mode); !kind.empty())
    return std::unexpected(refused(fmt::format("{} is {}, not a regular file", shown, kind)));
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > file.max_bytes)
    return std::unexpected(too_large(shown, file.max_bytes));
  return std::move(*fd);
}

Result<std::string, domain::FsError> read_bounded(int fd, std::string_view shown,
                                                  std::size_t max_bytes) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(map_io(shown, errno));
  // Memory is reserved only for a size checked against the bound.
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(too_large(shown, max_bytes));
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the bound tells a file that grew since it was looked at.
    const std::size_t room = max_bytes - out.size();
    const std::size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(map_io(shown, errno));
    }
    if (static_cast<std::size_t>(n) > room) return std::unexpected(too_large(shown, max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<domain::UntrustedText, domain::FsError> read_untrusted(const domain::UntrustedFile& file) {
  std::string root(file.root);
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  const std::string shown = file.relative.empty() ? root
                            : root == "/"         ? fmt::format("/{}", file.relative)
                                                  : fmt::format("{}/{}", root, file.relative);
  auto folder = beneath::open_root(root);
  if (!folder) return std::unexpected(map_io(shown, folder.error()));
  const UniqueFd fd = KAVO_TRY(open_untrusted(folder->get(), file, shown));
  domain::UntrustedText out;
  out.bytes = KAVO_TRY(read_bounded(fd.get(), shown, file.max_bytes));
  // Spelt beneath the root as the caller gave it: links on the way to the
  // root are the user's, and the caller compares with paths spelt so.
  const auto real_root = fd_path(folder->get());
  const auto real_file = fd_path(fd.get());
  if (real_root && real_file && beneath_path(*real_root, *real_file)) {
    std::string_view rest = std::string_view(*real_file).substr(real_root->size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    out.resolved = rest.empty() ? root : fmt::format("{}/{}", root == "/" ? "" : root, rest);
  } else if (!file.follow_inner_links) {
    out.resolved = shown;  // no link followed: the path is the file
  } else {
    return std::unexpected(map_io(shown, real_file ? EXDEV : real_file.error()));
  }
  return out;
}

}  // namespace kavo::infrastructure
