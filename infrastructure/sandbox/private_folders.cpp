#include "infrastructure/sandbox/private_folders.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/sandbox/fd_path.hpp"

namespace kavo::infrastructure {

namespace {

// More than this many binds back is no plan Kavo makes: refused.
constexpr std::size_t kMaxBindsBack = 64;

// The path with its links resolved; none when it does not exist.
Result<std::optional<std::string>, int> resolved(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) return std::optional<std::string>(real);
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
  return std::unexpected(errno);
}

// What follows runs in the child between fork and exec.

int close_all_keeping_errno(const int* fds, std::size_t count) {
  const int saved = errno;
  for (std::size_t i = 0; i < count; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
  return saved;
}

// Read-only without touching the mount's other flags, which a user
// namespace may not change; the older remount where the kernel lacks it.
// `recursive`: the mounts beneath it too.
int seal_read_only(const char* path, bool recursive = false) {
  struct {
    std::uint64_t attr_set, attr_clr, propagation, userns_fd;
  } attr{0x1 /* MOUNT_ATTR_RDONLY */, 0, 0, 0};
  const unsigned flags = recursive ? 0x8000 /* AT_RECURSIVE */ : 0;
  if (::syscall(442 /* mount_setattr */, AT_FDCWD, path, flags, &attr, sizeof attr) == 0)
    return 0;
  if (errno != ENOSYS) return errno;
  return ::mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? 0
                                                                                         : errno;
}

// A folder of the fresh tree, with the mode of the real one it stands for
// whatever the umask; one already there is left.
int make_folder(const char* path, mode_t mode) {
  if (::mkdir(path, 0700) != 0) return errno == EEXIST ? 0 : errno;
  return ::chmod(path, mode) == 0 ? 0 : errno;
}

}  // namespace

Result<PrivateFolders, std::string> PrivateFolders::prepare(const domain::SandboxPlan& plan) {
  PrivateFolders out;
  std::optional<std::string> real_root;
  if (!plan.root.empty()) {
    auto root = resolved(plan.root);
    if (!root) return std::unexpected(plan.root + ": " + errno_text(root.error()));
    real_root = *root;
  }
  for (const std::string& given : plan.private_folders) {
    const std::string what = "cannot make " + given + " the agent's own: ";
    auto real = resolved(given);
    if (!real) return std::unexpected(what + errno_text(real.error()));
    if (!*real || **real == "/") continue;
    struct stat st {};
    if (::stat((*real)->c_str(), &st) != 0) return std::unexpected(what + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(what + "not a folder");
    // A folder the project holds is the project's, shown as it is.
    if (real_root && domain::path_within(*real_root, **real)) continue;
    if (std::any_of(out.folders_.begin(), out.folders_.end(),
                    [&](const Folder& f) { return f.path == **real; }))
      continue;
    Folder folder;
    folder.path = **real;
    folder.mode = st.st_mode & 07777;
    char options[32];
    std::snprintf(options, sizeof options, "mode=%o", folder.mode);
    folder.options = options;
    folder.step = "making " + folder.path + " the agent's own";
    out.folders_.push_back(std::move(folder));
  }
  // A prefix sorts first: an outer folder is replaced before the one it
  // holds, which is then made in the outer one's fresh folder.
  std::sort(out.folders_.begin(), out.folders_.end(),
            [](const Folder& a, const Folder& b) { return a.path < b.path; });
  // The innermost private folder strictly above `path`.
  const auto holder = [&](const std::string& path) -> const Folder* {
    const Folder* found = nullptr;
    for (const Folder& f : out.folders_)
      if (f.path != path && domain::path_within(f.path, path)) found = &f;
    return found;
  };
  // The folders between `top` and `path`, as they are now.
  const auto between = [](const std::string& top, const std::string& path,
                          std::vector<Made>& made) -> Result<void, std::string> {
    for (std::size_t at = top.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
      std::string above = path.substr(0, at);
      struct stat st {};
      if (::stat(above.c_str(), &st) != 0)
        return std::unexpected("cannot make " + above + " in the agent's own folder: " +
                               errno_text(errno));
      made.push_back({std::move(above), static_cast<mode_t>(st.st_mode & 07777)});
    }
    return {};
  };
  for (Folder& folder : out.folders_)
    if (const Folder* outer = holder(folder.path)) {
      folder.nested = true;
      KAVO_TRY(between(outer->path, folder.path, folder.above));
    }

  // What the agent needs of them, links resolved, and whether it is bound
  // back writable. Beneath the project only the root is bound back: a link
  // the agent made there leads nowhere.
  std::vector<std::pair<std::string, bool>> wanted;
  if (!plan.root.empty()) wanted.emplace_back(plan.root, true);
  for (const domain::PathGrant& grant : plan.grants)
    if (plan.root.empty() || !domain::path_within(plan.root, grant.path))
      wanted.emplace_back(grant.path, grant.access.has(domain::PathAccess::kWrite) ||
                                          grant.access.has(domain::PathAccess::kWriteOnly));
  // A shared folder's parent is bound back read-only, as nothing else of
  // the user's is there: a rule on the agent's own folder reaches it, and
  // writable it would give the agent the user's start files there and,
  // after a save by rename until the keeper puts its own back, the user's
  // entry itself.
  for (const domain::Substitute& s : plan.substitutes)
    wanted.emplace_back(s.shared.substr(0, std::max<std::size_t>(1, s.shared.rfind('/'))), false);
  for (const std::string& folder : plan.socket_folders) wanted.emplace_back(folder, false);
  for (const std::string& tree : plan.program_trees) wanted.emplace_back(tree, false);
  for (const auto& [path, writable] : wanted) {
    if (!path.starts_with('/')) continue;
    auto real = resolved(path);
    if (!real) return std::unexpected("cannot bind back " + path + ": " + errno_text(real.error()));
    if (!*real) {
      if (std::find(plan.socket_folders.begin(), plan.socket_folders.end(), path) !=
          plan.socket_folders.end())
        diag::diag("[sandbox] Kavo's socket folder " + path +
                   " does not exist: the agent starts without Kavo's tools");
      continue;
    }
    const Folder* folder = holder(**real);
    if (folder == nullptr) continue;
    struct stat st {};
    if (::stat((*real)->c_str(), &st) != 0)
      return std::unexpected("cannot bind back " + path + ": " + errno_text(errno));
    Back back;
    back.path = **real;
    back.device = st.st_dev;
    back.inode = st.st_ino;
    back.folder = S_ISDIR(st.st_mode);
    back.writable = writable;
    KAVO_TRY(between(folder->path, back.path, back.above));
    back.step = "binding " + back.path + " back into the agent's own " + folder->path;
    out.backs_.push_back(std::move(back));
  }
  // One within another comes with it, unless it is written while the one
  // that holds it is not: then it is bound again over that one.
  std::sort(out.backs_.begin(), out.backs_.end(), [](const Back& a, const Back& b) {
    return a.path != b.path ? a.path < b.path : a.writable > b.writable;
  });
  std::vector<Back> kept;
  for (Back& back : out.backs_) {
    const Back* within = nullptr;
    for (const Back& k : kept)
      if (domain::path_within(k.path, back.path)) within = &k;
    if (within == nullptr || (!within->writable && back.writable && within->path != back.path))
      kept.push_back(std::move(back));
  }
  out.backs_ = std::move(kept);
  if (out.backs_.size() > kMaxBindsBack)
    return std::unexpected("cannot make the agent's folders its own: more than " +
                           std::to_string(kMaxBindsBack) + " paths to bind back");

  // What git runs later from outside the project, as it is now; what is
  // missing there is not read while what names it stays kept.
  for (const std::string& path : plan.run_later) {
    if (!plan.root.empty() && domain::path_within(plan.root, path)) continue;
    const auto hidden = [&](const Folder& f) { return domain::path_within(f.path, path); };
    const auto back = [&](const Back& b) { return domain::path_within(b.path, path); };
    if (std::any_of(out.folders_.begin(), out.folders_.end(), hidden) &&
        std::none_of(out.backs_.begin(), out.backs_.end(), back))
      continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected("cannot keep " + path + " read-only: " + errno_text(errno));
    }
    if (S_ISLNK(st.st_mode))
      return std::unexpected("cannot keep " + path + " read-only: it is a link");
    out.kept_.push_back(
        {path, st.st_dev, st.st_ino, S_ISDIR(st.st_mode), "keeping read-only " + path});
  }

  if (!out.folders_.empty()) {
    std::vector<std::string> seen;
    for (const std::string& path : plan.sealed) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      auto real = resolved(path);
      if (!real || !*real || std::find(seen.begin(), seen.end(), **real) != seen.end()) continue;
      seen.push_back(**real);
      out.sealed_.push_back({**real, "covering " + **real});
    }
    out.blank_ = out.folders_.front().path + "/.kavo-sealed";
  }
  return out;
}

std::vector<std::string> PrivateFolders::folders() const {
  std::vector<std::string> out;
  for (const Folder& f : folders_) out.push_back(f.path);
  return out;
}

std::vector<std::string> PrivateFolders::bound_back() const {
  std::vector<std::string> out;
  for (const Back& b : backs_) out.push_back(b.path);
  return out;
}

std::vector<std::string> PrivateFolders::bound_back_writable() const {
  std::vector<std::string> out;
  for (const Back& b : backs_)
    if (b.writable) out.push_back(b.path);
  return out;
}

int PrivateFolders::enter(const char** step) const noexcept {
  if (empty()) return 0;
  int fds[kMaxBindsBack];
  const std::size_t count = backs_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Back& b = backs_[i];
    *step = b.step.c_str();
    fds[i] = ::open(b.path.c_str(), O_PATH | O_CLOEXEC | (b.folder ? O_DIRECTORY : 0));
    struct stat st {};
    if (fds[i] < 0 || ::fstat(fds[i], &st) != 0) return close_all_keeping_errno(fds, i + 1);
    if (st.st_dev != b.device || st.st_ino != b.inode) {
      close_all_keeping_errno(fds, i + 1);
      return ESTALE;
    }
  }
  int err = 0;
  for (const Folder& f : folders_) {
    *step = f.step.c_str();
    if (f.nested) {
      for (const Made& m : f.above)
        if ((err = make_folder(m.path.c_str(), m.mode)) != 0) break;
      if (err == 0) err = make_folder(f.path.c_str(), f.mode);
      if (err != 0) break;
    }
    if (::mount("tmpfs", f.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, f.options.c_str()) != 0) {
      err = errno;
      break;
    }
  }
  for (std::size_t i = 0; i < count && err == 0; ++i) {
    const Back& b = backs_[i];
    *step = b.step.c_str();
    for (const Made& m : b.above)
      if ((err = make_folder(m.path.c_str(), m.mode)) != 0) break;
    if (err != 0) break;
    if (b.folder) {
      if (::mkdir(b.path.c_str(), 0700) != 0 && errno != EEXIST) err = errno;
    } else {
      const int fd = ::open(b.path.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0)
        err = errno;
      else
        ::close(fd);
    }
    if (err != 0) break;
    char source[32];
    fd_path(fds[i], source);
    if (::mount(source, b.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      err = errno;
    else if (!b.writable)
      err = seal_read_only(b.path.c_str(), true);
  }
  close_all_keeping_errno(fds, count);
  for (std::size_t i = 0; i < kept_.size() && err == 0; ++i) {
    const Kept& k = kept_[i];
    *step = k.step.c_str();
    const int fd =
        ::open(k.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (k.folder ? O_DIRECTORY : 0));
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      err = errno;
    } else if (st.st_dev != k.device || st.st_ino != k.inode) {
      err = ESTALE;
    } else {
      char at[32];
      fd_path(fd, at);
      if (::mount(at, at, nullptr, MS_BIND | MS_REC, nullptr) != 0) err = errno;
    }
    if (fd >= 0) ::close(fd);
    // By its path again: the walk now ends on the bind.
    if (err == 0) err = seal_read_only(k.path.c_str());
  }
  if (err != 0 || sealed_.empty()) return err;
  const int blank = ::open(blank_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
  if (blank < 0) return errno;
  ::close(blank);
  for (const Seal& s : sealed_) {
    *step = s.step.c_str();
    if (::mount(blank_.c_str(), s.path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      // Gone since it was looked at: nothing listens there.
      if (errno == ENOENT) continue;
      err = errno;
      break;
    }
    (void)seal_read_only(s.path.c_str());
  }
  if (::unlink(blank_.c_str()) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace kavo::infrastructure
