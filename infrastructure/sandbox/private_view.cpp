#include "infrastructure/sandbox/private_view.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/unique_fd.hpp"
#include "infrastructure/fs/beneath.hpp"

namespace kavo::infrastructure {

namespace {

// By their kernel values, so that the build does not depend on how new the
// installed headers are; system call numbers from 424 on are the same on
// every architecture.
constexpr long kOpenat2 = 437;
constexpr long kMountSetattr = 442;
constexpr std::uint64_t kResolveNoMagiclinks = 0x02;
constexpr std::uint64_t kResolveNoSymlinks = 0x04;
constexpr std::uint64_t kResolveBeneath = 0x08;
constexpr std::uint64_t kMountAttrReadOnly = 0x1;
constexpr unsigned kAtEmptyPath = 0x1000;

struct OpenHow {
  std::uint64_t flags;
  std::uint64_t mode;
  std::uint64_t resolve;
};
struct MountAttr {
  std::uint64_t attr_set;
  std::uint64_t attr_clr;
  std::uint64_t propagation;
  std::uint64_t userns_fd;
};

std::string_view relative_to(std::string_view root, std::string_view path) {
  path.remove_prefix(root.size());
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// What follows runs in the child between fork and exec: system calls and
// plain loops only, no allocation.

int close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  return saved;
}

int write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = n < 0 ? errno : (n != static_cast<ssize_t>(text.size()) ? EIO : 0);
  ::close(fd);
  return err;
}

// "/proc/self/fd/<fd>": the mount calls take the exact folder held open,
// never a path that could be swapped for a link meanwhile.
void fd_path(int fd, char (&out)[32]) {
  constexpr char kPrefix[] = "/proc/self/fd/";
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  char digits[12];
  int n = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t at = sizeof kPrefix - 1;
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
}

int open_beneath(int root, const std::string& relative) {
  OpenHow how{O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
              kResolveBeneath | kResolveNoSymlinks | kResolveNoMagiclinks};
  return static_cast<int>(::syscall(kOpenat2, root, relative.c_str(), &how, sizeof how));
}

bool same_file(int fd, dev_t device, ino_t inode) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Read-only without touching the mount's other flags, which a user
// namespace may not clear; the older remount call must repeat them.
int make_read_only(int fd) {
  MountAttr attr{kMountAttrReadOnly, 0, 0, 0};
  if (::syscall(kMountSetattr, fd, "", kAtEmptyPath, &attr, sizeof attr) == 0) return 0;
  if (errno != ENOSYS) return errno;
  // The flags straight from the kernel: statvfs may read /proc/mounts.
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return errno;
  unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
  const std::pair<unsigned long, unsigned long> kept[] = {
      {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
      {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
  for (const auto& [statfs_flag, mount_flag] : kept)
    if ((static_cast<unsigned long>(st.f_flags) & statfs_flag) != 0) flags |= mount_flag;
  char path[32];
  fd_path(fd, path);
  return ::mount(nullptr, path, nullptr, flags, nullptr) == 0 ? 0 : errno;
}

}  // namespace

Result<PrivateView, int> PrivateView::prepare(const domain::SandboxPlan& plan) {
  PrivateView view;
  if (plan.root.empty() || plan.read_only.empty()) return view;
  UniqueFd root = KAVO_TRY(beneath::open_root(plan.root));
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) return std::unexpected(errno);
  view.root_ = plan.root;
  view.root_device_ = st.st_dev;
  view.root_inode_ = st.st_ino;

  const auto bind = [&](const std::string& path, bool read_only) -> Result<bool, int> {
    const std::string relative(relative_to(plan.root, path));
    auto fd = beneath::open(root.get(), relative, O_PATH | O_DIRECTORY);
    // What is not there needs no bind: nothing of it can be written.
    if (!fd) return fd.error() == ENOENT ? Result<bool, int>(false) : std::unexpected(fd.error());
    struct stat at {};
    if (::fstat(fd->get(), &at) != 0) return std::unexpected(errno);
    view.binds_.push_back({relative, at.st_dev, at.st_ino, read_only});
    return true;
  };
  for (const std::string& tree : plan.read_only) {
    if (tree == plan.root || !domain::path_within(plan.root, tree)) continue;
    if (!KAVO_TRY(bind(tree, true))) continue;
    view.kept_.push_back(tree);
  }
  for (const domain::PathGrant& grant : plan.grants) {
    if (!grant.access.has(domain::PathAccess::kWrite)) continue;
    for (const std::string& tree : view.kept_)
      if (grant.path != tree && domain::path_within(tree, grant.path)) {
        (void)KAVO_TRY(bind(grant.path, false));
        break;
      }
  }
  view.uid_map_ = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
  view.gid_map_ = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
  return view;
}

int PrivateView::enter(const char** step) const noexcept {
  if (binds_.empty()) return 0;
  *step = "making a user and mount namespace";
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
  *step = "mapping the user into the namespace";
  if (const int err = write_text("/proc/self/setgroups", "deny"); err != 0 && err != ENOENT)
    return err;
  if (const int err = write_text("/proc/self/uid_map", uid_map_); err != 0) return err;
  if (const int err = write_text("/proc/self/gid_map", gid_map_); err != 0) return err;
  *step = "keeping the child's mounts its own";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return errno;
  *step = "opening the project root";
  const int root = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return errno;
  if (!same_file(root, root_device_, root_inode_)) {
    ::close(root);
    return ESTALE;
  }
  // Each folder is bound over itself; the writable ones come after the
  // read-only trees that hold them, so that they sit on top of those.
  for (const Bind& b : binds_) {
    *step = b.read_only ? "binding a read-only tree" : "binding a writable folder";
    const int fd = open_beneath(root, b.relative);
    if (fd < 0) return close_keeping_errno(root);
    if (!same_file(fd, b.device, b.inode)) {
      ::close(fd);
      ::close(root);
      return ESTALE;
    }
    char path[32];
    fd_path(fd, path);
    const int rc = ::mount(path, path, nullptr, MS_BIND, nullptr);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) {
      ::close(root);
      return err;
    }
  }
  for (const Bind& b : binds_) {
    if (!b.read_only) continue;
    *step = "making a tree read-only";
    // Opened anew: the walk now ends on the bind's own root.
    const int fd = open_beneath(root, b.relative);
    if (fd < 0) return close_keeping_errno(root);
    const int err = make_read_only(fd);
    ::close(fd);
    if (err != 0) {
      ::close(root);
      return err;
    }
  }
  ::close(root);
  return 0;
}

namespace {

// A view tried for real in a child on a folder of its own: a read-only
// tree must refuse a new file and its writable folder take one.
bool probe() {
  char base[] = "/tmp/kavo-view-probe.XXXXXX";
  if (::mkdtemp(base) == nullptr) return false;
  const std::string root = base;
  const std::string tree = root + "/ro";
  const std::string inner = tree + "/rw";
  bool works = false;
  if (::mkdir(tree.c_str(), 0700) == 0 && ::mkdir(inner.c_str(), 0700) == 0) {
    domain::SandboxPlan plan;
    plan.root = root;
    plan.read_only = {tree};
    plan.grants = {{inner, domain::PathAccess{domain::PathAccess::kWrite}}};
    auto view = PrivateView::prepare(plan);
    const std::string refused = tree + "/refused";
    const std::string taken = inner + "/taken";
    if (view && !view->empty()) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const char* step = "";
        if (view->enter(&step) != 0) ::_exit(1);
        const int no = ::open(refused.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (no >= 0 || errno != EROFS) ::_exit(2);
        const int yes = ::open(taken.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ::_exit(yes >= 0 ? 0 : 3);
      }
      int status = 0;
      if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
    }
    ::unlink(taken.c_str());
    ::unlink(refused.c_str());
  }
  ::rmdir(inner.c_str());
  ::rmdir(tree.c_str());
  ::rmdir(root.c_str());
  return works;
}

}  // namespace

bool PrivateView::available() {
  static const bool works = probe();
  return works;
}

}  // namespace kavo::infrastructure
