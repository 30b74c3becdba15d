#include "infrastructure/sandbox/private_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/unique_fd.hpp"
#include "diag/diag.hpp"
#include "domain/permission/glob.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/untrusted_read.hpp"
#include "infrastructure/sandbox/fd_path.hpp"

namespace kavo::infrastructure {

namespace {

// By their kernel values, so that the build does not depend on how new the
// installed headers are; system call numbers from 424 on are the same on
// every architecture.
constexpr long kOpenTree = 428;
constexpr long kMoveMount = 429;
constexpr long kFsopen = 430;
constexpr long kFsconfig = 431;
constexpr long kFsmount = 432;
constexpr long kOpenat2 = 437;
constexpr long kMountSetattr = 442;
constexpr unsigned kFsopenCloexec = 0x1;
constexpr unsigned kFsconfigSetString = 1;
constexpr unsigned kFsconfigCmdCreate = 6;
constexpr unsigned kFsmountCloexec = 0x1;
constexpr unsigned kMountAttrNosuid = 0x2;
constexpr unsigned kMountAttrNodev = 0x4;
constexpr unsigned kMountAttrNoexec = 0x8;
constexpr unsigned kOpenTreeClone = 0x1;
constexpr unsigned kMoveMountFromEmptyPath = 0x4;
constexpr unsigned kMoveMountToEmptyPath = 0x40;
constexpr std::uint64_t kResolveNoMagiclinks = 0x02;
constexpr std::uint64_t kResolveNoSymlinks = 0x04;
constexpr std::uint64_t kResolveBeneath = 0x08;
constexpr std::uint64_t kResolveInRoot = 0x10;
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

int write_text(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = n < 0 ? errno : (n != static_cast<ssize_t>(text.size()) ? EIO : 0);
  ::close(fd);
  return err;
}

int open_beneath(int root, const std::string& relative, bool folder = true) {
  OpenHow how{static_cast<std::uint64_t>(O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0)), 0,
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

namespace {

// Past these a project is not walked for a deny pattern's matches: the
// launch stops instead of starting without them carved.
constexpr std::size_t kMaxWalked = 1'000'000;
// The folders a pattern walk keeps open while others wait their turn.
constexpr std::size_t kWalkHeldOpen = 32;
constexpr std::size_t kMaxCovers = 4'096;
// Other mounts of the project past this stop the launch.
constexpr std::size_t kMaxBases = 16;

std::string refused(const std::string& path, int err) {
  return beneath::refusal_text(path, err).value_or(path + ": " + errno_text(err));
}

// Whether `path` is `tree` or lies beneath it, both relative ("." is the
// root), by whole components.
bool rel_within(std::string_view tree, std::string_view path) {
  if (tree == ".") return true;
  return path == tree || (path.starts_with(tree) && path[tree.size()] == '/');
}

std::size_t depth(std::string_view relative) {
  return relative == "." ? 0 : 1 + static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
}

// A field of /proc/self/mountinfo, its \ooo escapes undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

struct MountEntry {
  std::uint64_t id = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;   // the folder of its file system it shows
  std::string point;  // where it is mounted
};

// This process's mounts, in the table's order (a later one stands on an
// earlier one at the same point). The table is the kernel's, not a file
// anyone else writes.
Result<std::vector<MountEntry>, std::string> mount_table() {
  constexpr std::string_view kTable = "/proc/self/mountinfo";
  const UniqueFd fd(::open(kTable.data(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(kTable) + ": " + errno_text(errno));
  auto read = read_bounded(fd.get(), kTable, 64u << 20);
  if (!read) return std::unexpected(read.error().message());
  const std::string text = std::move(*read);
  std::vector<MountEntry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // id parent major:minor root point ...
    std::string_view fields[5];
    std::size_t from = 0;
    bool whole = true;
    for (auto& field : fields) {
      const std::size_t space = line.find(' ', from);
      if (space == std::string_view::npos && &field != &fields[4]) {
        whole = false;
        break;
      }
      field = line.substr(from, space == std::string_view::npos ? line.npos : space - from);
      from = space + 1;
    }
    if (!whole) continue;
    MountEntry entry;
    entry.id = std::strtoull(std::string(fields[0]).c_str(), nullptr, 10);
    if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &entry.major, &entry.minor) != 2)
      continue;
    entry.root = unescaped(fields[3]);
    entry.point = unescaped(fields[4]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// `path` below the folder `tree` (absolute, by whole components), without
// the leading "/"; none when it does not lie there.
std::optional<std::string> below(std::string_view tree, std::string_view path) {
  if (tree == "/") return std::string(path.substr(1));
  if (path == tree) return std::string();
  if (path.starts_with(tree) && path[tree.size()] == '/')
    return std::string(path.substr(tree.size() + 1));
  return std::nullopt;
}

// The folder that holds `relative`: "." for a top entry, empty for the
// root itself, which has none beneath it.
std::string parent_of(std::string_view relative) {
  if (relative == "." || relative.empty()) return {};
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(relative.substr(0, slash));
}

std::string joined(std::string_view folder, std::string_view name) {
  if (name.empty() || name == ".") return std::string(folder);
  if (folder.empty() || folder == ".") return std::string(name);
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

}  // namespace

Result<PrivateView, std::string> PrivateView::prepare(const domain::SandboxPlan& plan) {
  PrivateView view;
  view.folders_ = KAVO_TRY(PrivateFolders::prepare(plan));
  view.uid_map_ = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
  view.gid_map_ = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
  if (plan.root.empty() || (plan.read_only.empty() && plan.carve_outs.empty() &&
                            plan.run_later.empty() && plan.temp.empty()))
    return view;
  auto opened_root = beneath::open_root(plan.root);
  if (!opened_root) return std::unexpected(refused(plan.root, opened_root.error()));
  const UniqueFd root = std::move(*opened_root);
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) return std::unexpected(refused(plan.root, errno));
  view.root_ = plan.root;
  view.root_device_ = st.st_dev;
  view.root_inode_ = st.st_ino;

  const auto bind = [&](const std::string& path, bool read_only,
                        bool folder = true) -> Result<bool, std::string> {
    const std::string relative(relative_to(plan.root, path));
    auto fd = beneath::open(root.get(), relative, O_PATH | (folder ? O_DIRECTORY : 0));
    // What is not there needs no bind: nothing of it can be written. A
    // file where a folder is kept is kept by the grants, which write around it.
    if (!fd) {
      if (fd.error() == ENOENT || fd.error() == ENOTDIR) return false;
      return std::unexpected("cannot keep " + path + " read-only: " + errno_text(fd.error()));
    }
    struct stat at {};
    if (::fstat(fd->get(), &at) != 0)
      return std::unexpected("cannot keep " + path + " read-only: " + errno_text(errno));
    if (!folder && !S_ISREG(at.st_mode))
      return std::unexpected("cannot keep " + path + " writable: not a regular file");
    view.binds_.push_back({relative, at.st_dev, at.st_ino, read_only, folder});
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
  // An agent's own file bound over a shared one is written in place: a
  // bind of it takes the flags of the read-only tree that holds it.
  for (const domain::Substitute& substitute : plan.substitutes) {
    if (!substitute.file) continue;
    for (const std::string& tree : view.kept_)
      if (domain::path_within(tree, substitute.replacement)) {
        (void)KAVO_TRY(bind(substitute.replacement, false, false));
        break;
      }
  }
  // A socket the agent makes in its temporary folder is its own only on a
  // file system nothing outside its view names, as its /tmp is: on the
  // disk, a hard link there could stand for a socket of the user's.
  if (!plan.temp.empty() && plan.temp != plan.root && domain::path_within(plan.root, plan.temp)) {
    const std::string cannot = "cannot make " + plan.temp + " the agent's own: ";
    const std::string relative(relative_to(plan.root, plan.temp));
    auto fd = beneath::open(root.get(), relative, O_PATH | O_DIRECTORY);
    if (!fd && fd.error() != ENOENT) return std::unexpected(cannot + errno_text(fd.error()));
    struct stat at {};
    if (fd && ::fstat(fd->get(), &at) != 0) return std::unexpected(cannot + errno_text(errno));
    if (fd) {
      char options[32];
      std::snprintf(options, sizeof options, "mode=%o", at.st_mode & 07777);
      view.temp_ = {plan.temp, relative, at.st_dev, at.st_ino, options,
                    "making " + plan.temp + " the agent's own"};
    }
  }
  for (const domain::CarveOut& carve : plan.carve_outs)
    KAVO_TRY(view.add_carve_out(root.get(), carve));
  for (const std::string& path : plan.run_later)
    if (domain::path_within(plan.root, path))
      KAVO_TRY(view.add_carve_out(root.get(),
                                  {path, "", domain::PathAccess{domain::PathAccess::kWrite}}));
  KAVO_TRY(view.add_guards_and_bases(root.get()));
  // Another mount of the project in a folder made the agent's own is not
  // in its view: nothing to cover there.
  const std::vector<std::string> private_folders = view.folders_.folders();
  const std::vector<std::string> bound_back = view.folders_.bound_back();
  for (std::size_t i = 1; i < view.bases_.size(); ++i) {
    const auto holds = [&](const std::string& folder) {
      return domain::path_within(folder, view.bases_[i].path);
    };
    view.bases_[i].hidden =
        std::any_of(private_folders.begin(), private_folders.end(), holds) &&
        std::none_of(bound_back.begin(), bound_back.end(), holds);
  }
  for (const domain::Substitute& substitute : plan.substitutes)
    KAVO_TRY(view.add_substitute(root.get(), substitute));
  if (!plan.agent.empty() && plan.agent != plan.root && domain::path_within(plan.root, plan.agent)) {
    const std::string own(relative_to(plan.root, plan.agent));
    const std::size_t slash = own.rfind('/');
    Runs runs;
    runs.folder = slash == std::string::npos ? "." : own.substr(0, slash);
    runs.own = own.substr(slash == std::string::npos ? 0 : slash + 1);
    runs.step = "showing the agent its own run folder alone in " +
                plan.agent.substr(0, plan.agent.rfind('/'));
    const auto look = [&](const std::string& relative, dev_t& device,
                          ino_t& inode) -> Result<bool, std::string> {
      auto fd = beneath::open(root.get(), relative, O_PATH | O_DIRECTORY);
      if (!fd) {
        if (fd.error() == ENOENT) return false;
        return std::unexpected(refused(joined(plan.root, relative), fd.error()));
      }
      struct stat at {};
      if (::fstat(fd->get(), &at) != 0)
        return std::unexpected(refused(joined(plan.root, relative), errno));
      device = at.st_dev;
      inode = at.st_ino;
      return true;
    };
    if (runs.folder != "." && KAVO_TRY(look(runs.folder, runs.folder_device, runs.folder_inode))) {
      if (!KAVO_TRY(look(own, runs.own_device, runs.own_inode))) runs.own.clear();
      view.runs_ = std::move(runs);
    }
  }
  return view;
}

int PrivateView::keep_runs_apart(int root, const char** step) const noexcept {
  if (!runs_) return 0;
  const Runs& r = *runs_;
  *step = r.step.c_str();
  int own = -1;
  if (!r.own.empty()) {
    char relative[PATH_MAX];
    if (std::snprintf(relative, sizeof relative, "%s/%s", r.folder.c_str(), r.own.c_str()) >=
        static_cast<int>(sizeof relative))
      return ENAMETOOLONG;
    own = open_beneath(root, relative);
    if (own < 0) return errno;
    if (!same_file(own, r.own_device, r.own_inode)) {
      ::close(own);
      return ESTALE;
    }
  }
  int folder = open_beneath(root, r.folder);
  int err = folder < 0 ? errno : 0;
  if (err == 0 && !same_file(folder, r.folder_device, r.folder_inode)) err = ESTALE;
  if (err == 0) {
    char at[32];
    fd_path(folder, at);
    if (::mount("tmpfs", at, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=16k") != 0)
      err = errno;
  }
  if (folder >= 0) ::close(folder);
  // Opened anew: the walk now ends on the fresh folder.
  folder = err == 0 ? open_beneath(root, r.folder) : -1;
  if (err == 0 && folder < 0) err = errno;
  if (err == 0 && own >= 0) {
    if (::mkdirat(folder, r.own.c_str(), 0700) != 0) err = errno;
    const int at = err == 0 ? ::openat(folder, r.own.c_str(),
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
    if (err == 0 && at < 0) err = errno;
    if (err == 0) {
      char from[32], to[32];
      fd_path(own, from);
      fd_path(at, to);
      // Recursive: its writable folders come with it.
      if (::mount(from, to, nullptr, MS_BIND | MS_REC, nullptr) != 0) err = errno;
    }
    if (at >= 0) ::close(at);
  }
  if (err == 0) err = make_read_only(folder);
  if (folder >= 0) ::close(folder);
  if (own >= 0) ::close(own);
  return err;
}

Result<void, std::string> PrivateView::add_cover(int root, const std::string& relative, bool hide,
                                                 bool named, bool make_folder) {
  const std::string path = relative == "." ? root_ : root_ + "/" + relative;
  auto fd = beneath::open(root, relative, O_PATH);
  if (!fd && fd.error() == ENOENT && make_folder && relative != ".") {
    // Left missing, the agent could make it a link to a folder of its own,
    // where the user's later files would land: made empty and covered.
    if (auto made = beneath::make_folders(root, relative, 0700); !made)
      return std::unexpected("cannot make the denied folder " + refused(path, made.error()));
    fd = beneath::open(root, relative, O_PATH);
  }
  struct stat st {};
  if (fd && ::fstat(fd->get(), &st) != 0)
    return std::unexpected("cannot carve out " + refused(path, errno));
  // A link that a pattern matched is judged by where it leads, which is
  // carved there when denied; a tree a rule names must not be one.
  const int err = !fd ? fd.error() : S_ISLNK(st.st_mode) ? ELOOP : 0;
  const Kind kind = hide ? Kind::Hide : Kind::ReadOnly;
  if (err == ENOENT) {
    absent_.push_back(path + ": nothing there yet");
    // A tree a rule names is covered once it is made while the agent runs.
    if (named && relative != ".") {
      for (Cover& c : covers_)
        if (c.relative == relative) {
          if (hide) c.kind = Kind::Hide;
          return {};
        }
      covers_.push_back({relative, relative, parent_of(relative), 0, 0, 0, false, false, kind,
                         (hide ? "hiding " : "keeping read-only ") + path});
    }
    return {};
  }
  if (err == ELOOP && !named) {
    absent_.push_back(path + ": a link, judged by where it leads");
    return {};
  }
  if (err != 0) return std::unexpected("cannot carve out " + refused(path, err));
  // By path: a file reached by two paths (a hard link) is covered at both.
  for (Cover& c : covers_)
    if (c.relative == relative) {
      if (hide) c.kind = Kind::Hide;
      return {};
    }
  if (covers_.size() >= kMaxCovers)
    return std::unexpected("cannot carve out " + path + ": the deny rules match more than " +
                           std::to_string(kMaxCovers) + " files and folders");
  covers_.push_back({relative, relative, parent_of(relative), 0, st.st_dev, st.st_ino, true,
                     S_ISDIR(st.st_mode), kind,
                     (hide ? "hiding " : "keeping read-only ") + path});
  return {};
}

Result<void, std::string> PrivateView::add_carve_out(int root, const domain::CarveOut& carve) {
  const bool hide = carve.access.has(domain::PathAccess::kRead);
  std::string start(relative_to(root_, carve.path));
  if (start.empty()) start = ".";
  if (carve.pattern.empty()) return add_cover(root, start, hide, true, carve.folder);

  // A pattern: its matches beneath the tree as they are now, found without
  // following a link. Kavo's own folder is left to its own rules. A folder
  // the walk cannot read stops the launch: what it holds would go uncovered.
  const domain::Glob glob{carve.pattern};
  const std::string what = "cannot carve out " + carve.pattern + ": ";
  auto top = beneath::open(root, start, O_RDONLY | O_DIRECTORY);
  if (!top) {
    if (top.error() == ENOENT || top.error() == ENOTDIR) {
      absent_.push_back(root_ + "/" + carve.pattern + ": nothing there yet");
      return {};
    }
    return std::unexpected(what + refused(carve.path, top.error()));
  }
  struct Folder {
    UniqueFd fd;
    std::string relative;  // empty for the root
  };
  const auto path_of = [&](const std::string& relative) {
    return relative.empty() ? root_ : root_ + "/" + relative;
  };
  // Depth first, and only the first folders waiting hold a descriptor:
  // a wide tree (node_modules) would otherwise hold one per folder still
  // to visit. The others are opened again beneath the root, no link
  // followed, when their turn comes.
  std::vector<Folder> todo;
  std::size_t held_open = 0;
  todo.push_back({std::move(*top), start == "." ? "" : start});
  ++held_open;
  std::size_t walked = 0;
  const std::size_t covered = covers_.size();
  while (!todo.empty()) {
    Folder folder = std::move(todo.back());
    todo.pop_back();
    if (folder.fd) {
      --held_open;
    } else {
      auto again = beneath::open(root, folder.relative, O_RDONLY | O_DIRECTORY);
      if (!again) {
        // Gone or turned into a link since it was listed.
        if (again.error() == ENOENT || again.error() == ELOOP || again.error() == ENOTDIR) continue;
        return std::unexpected(what + refused(path_of(folder.relative), again.error()));
      }
      folder.fd = std::move(*again);
    }
    DIR* dir = ::fdopendir(folder.fd.get());
    if (dir == nullptr) return std::unexpected(what + refused(path_of(folder.relative), errno));
    (void)folder.fd.release();
    const auto fail = [&](std::string text) -> Result<void, std::string> {
      ::closedir(dir);
      return std::unexpected(what + std::move(text));
    };
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) return fail(refused(path_of(folder.relative), errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (folder.relative.empty() && name == ".kavoi") continue;
      if (++walked > kMaxWalked)
        return fail("the project holds more than " + std::to_string(kMaxWalked) +
                    " entries to look through");
      std::string relative =
          folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
      if (glob.matches(relative) || glob.matches("/" + relative)) {
        if (auto added = add_cover(root, relative, hide, false); !added) {
          ::closedir(dir);
          return added;
        }
        continue;
      }
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // gone since it was listed
          return fail(refused(path_of(relative), errno));
        }
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
      }
      if (type != DT_DIR) continue;
      if (held_open >= kWalkHeldOpen) {
        todo.push_back({UniqueFd(), std::move(relative)});
        continue;
      }
      UniqueFd sub(
          ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        // Gone or turned into a link since it was listed: nothing of it
        // lies there to carve.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
        return fail(refused(path_of(relative), errno));
      }
      todo.push_back({std::move(sub), std::move(relative)});
      ++held_open;
    }
    ::closedir(dir);
  }
  if (covers_.size() == covered)
    absent_.push_back(root_ + "/" + carve.pattern + ": nothing there yet");
  return {};
}

Result<void, std::string> PrivateView::add_guards_and_bases(int root) {
  if (covers_.empty()) return {};
  // A cover inside a tree another hides, or a read-only one inside a
  // read-only one, has nothing left to do, whatever the rules' order.
  std::vector<Cover> kept;
  for (const Cover& c : covers_) {
    const bool inside = std::any_of(covers_.begin(), covers_.end(), [&](const Cover& o) {
      return &o != &c && o.relative != c.relative && rel_within(o.relative, c.relative) &&
             (o.kind == Kind::Hide || c.kind == Kind::ReadOnly);
    });
    if (!inside) kept.push_back(c);
  }
  covers_ = std::move(kept);

  // The folders above each cover, so that none can be moved away with the
  // cover on it; not those a read-only tree already holds still.
  const auto still = [&](const std::string& relative) {
    for (const Cover& c : covers_)
      if (c.kind == Kind::ReadOnly && rel_within(c.relative, relative)) return true;
    for (const Bind& b : binds_)
      if (b.read_only && rel_within(b.relative, relative)) return true;
    return false;
  };
  std::vector<Cover> guards;
  for (const Cover& c : covers_) {
    std::size_t slash = 0;
    while ((slash = c.relative.find('/', slash)) != std::string::npos) {
      const std::string above = c.relative.substr(0, slash++);
      const auto same = [&](const Cover& o) { return o.relative == above; };
      if (std::any_of(covers_.begin(), covers_.end(), same) ||
          std::any_of(guards.begin(), guards.end(), same) || still(above))
        continue;
      auto fd = beneath::open(root, above, O_PATH | O_DIRECTORY);
      struct stat st {};
      if (fd && ::fstat(fd->get(), &st) != 0)
        return std::unexpected("cannot carve out " + refused(root_ + "/" + above, errno));
      if (!fd && fd.error() != ENOENT)
        return std::unexpected("cannot carve out " + refused(root_ + "/" + above, fd.error()));
      guards.push_back({above, above, parent_of(above), 0, st.st_dev, st.st_ino, bool(fd), true,
                        Kind::Guard,
                        "keeping in place " + root_ + "/" + above});
    }
  }
  covers_.insert(covers_.end(), std::make_move_iterator(guards.begin()),
                 std::make_move_iterator(guards.end()));
  std::stable_sort(covers_.begin(), covers_.end(), [](const Cover& a, const Cover& b) {
    return depth(a.relative) < depth(b.relative);
  });

  // Every other mount that shows the project shows what the covers take
  // out: each gets the same covers, or the launch stops.
  bases_.push_back({root_, "", root_device_, root_inode_});
  auto table = mount_table();
  if (!table) return std::unexpected("cannot carve out: reading the mount table: " + table.error());
  char real[PATH_MAX];
  if (::realpath(root_.c_str(), real) == nullptr)
    return std::unexpected("cannot carve out " + refused(root_, errno));
  const std::string real_root = real;
  // The project root's folder within its file system: from the mount that
  // holds it, known by its id (a btrfs subvolume's device is not the one
  // the table gives), else the last of the longest points above it.
  struct statx sx {};
  const std::uint64_t home_id =
      ::statx(root, "", AT_EMPTY_PATH, 0x1000, &sx) == 0 && (sx.stx_mask & 0x1000) != 0
          ? sx.stx_mnt_id
          : 0;
  const MountEntry* home = nullptr;
  std::size_t longest = 0;
  for (const MountEntry& m : *table) {
    if (home_id != 0 ? m.id != home_id : ::makedev(m.major, m.minor) != root_device_) continue;
    if (const auto rest = below(m.point, real_root); rest && m.point.size() >= longest) {
      home = &m;
      longest = m.point.size();
    }
  }
  if (home == nullptr)
    return std::unexpected("cannot carve out: " + root_ +
                           " is not found in the mount table, so its other mounts cannot be "
                           "covered");
  const unsigned major = home->major;
  const unsigned minor = home->minor;
  const std::string in_fs = joined(home->root, *below(home->point, real_root));
  std::vector<Cover> more;
  for (const MountEntry& m : *table) {
    if (m.major != major || m.minor != minor) continue;
    std::string path;
    std::string offset;
    if (const auto rest = below(m.root, in_fs)) {
      path = joined(m.point, *rest);
    } else if (const auto part = below(in_fs, m.root)) {
      path = m.point;
      offset = *part;
    } else {
      continue;
    }
    if (path == real_root || path == root_ ||
        std::any_of(bases_.begin(), bases_.end(), [&](const Base& b) { return b.path == path; }))
      continue;
    // What the mount shows there must be the project's own folder; one
    // stood on by another mount shows nothing of it.
    auto shown = beneath::open(root, offset, O_PATH | O_DIRECTORY);
    UniqueFd there(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat a {}, b {};
    if (!shown || !there || ::fstat(shown->get(), &a) != 0 || ::fstat(there.get(), &b) != 0 ||
        a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
      if (!there && errno != ENOENT && errno != ENOTDIR)
        return std::unexpected("cannot carve out at " + path +
                               ", another mount of the project: " + errno_text(errno));
      continue;
    }
    if (bases_.size() >= kMaxBases)
      return std::unexpected("cannot carve out: the project is mounted at more than " +
                             std::to_string(kMaxBases) + " places");
    const std::size_t index = bases_.size();
    bases_.push_back({path, offset, b.st_dev, b.st_ino});
    for (const Cover& c : covers_) {
      if (c.kind == Kind::Guard) continue;
      // The mount shows the cover's tree, or only a part of it, which is
      // then covered whole where it is mounted.
      const bool holds = offset.empty() || rel_within(offset, c.relative);
      if (!holds && !rel_within(c.relative, offset)) continue;
      Cover copy = c;
      copy.base = index;
      copy.at = offset.empty()               ? c.relative
                : !holds || c.relative == offset ? std::string(".")
                                                 : c.relative.substr(offset.size() + 1);
      if (!holds) {
        // What stands there is the mount's own folder, not the cover's.
        auto part = beneath::open(root, offset, O_PATH);
        struct stat ps {};
        if (!part || ::fstat(part->get(), &ps) != 0)
          return std::unexpected("cannot carve out at " + path + ": " +
                                 errno_text(part ? errno : part.error()));
        copy.device = ps.st_dev;
        copy.inode = ps.st_ino;
        copy.folder = S_ISDIR(ps.st_mode);
        copy.known = true;
      }
      copy.parent = parent_of(copy.at);
      const std::string shown_path = joined(path, copy.at == "." ? "" : copy.at);
      copy.step = (c.kind == Kind::Hide ? "hiding " : "keeping read-only ") + shown_path;
      more.push_back(std::move(copy));
    }
  }
  if (covers_.size() + more.size() > kMaxCovers)
    return std::unexpected("cannot carve out: the deny rules match more than " +
                           std::to_string(kMaxCovers) + " files and folders at every mount");
  covers_.insert(covers_.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  return {};
}

std::vector<std::string> PrivateView::aliases() const {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < bases_.size(); ++i) out.push_back(bases_[i].path);
  return out;
}

std::vector<std::string> PrivateView::watched() const {
  std::vector<std::string> out;
  for (const Cover& c : covers_) {
    if (c.base != 0) continue;
    std::string folder = c.relative;
    for (;;) {
      const std::size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? "." : folder.substr(0, slash);
      if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
      if (folder == ".") break;
    }
  }
  return out;
}

std::vector<std::string> PrivateView::watched_names(const std::string& folder) const {
  std::vector<std::string> out;
  for (const Cover& c : covers_) {
    if (c.base != 0 || c.relative == folder || !rel_within(folder, c.relative)) continue;
    std::string_view rest = c.relative;
    if (folder != ".") rest.remove_prefix(folder.size() + 1);
    std::string name(rest.substr(0, rest.find('/')));
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

int PrivateView::enter(const char** step, bool made) const noexcept {
  if (empty()) return 0;
  *step = "making a user and mount namespace";
  if (!made && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
  *step = "mapping the user into the namespace";
  if (const int err = write_text("/proc/self/setgroups", "deny"); err != 0 && err != ENOENT)
    return err;
  if (const int err = write_text("/proc/self/uid_map", uid_map_); err != 0) return err;
  if (const int err = write_text("/proc/self/gid_map", gid_map_); err != 0) return err;
  *step = "keeping the child's mounts its own";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return errno;
  // First: the project may lie in one of them, bound back.
  if (const int err = folders_.enter(step); err != 0) return err;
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
    const int fd = open_beneath(root, b.relative, b.folder);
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
  if (const int err = substitute(root, step); err != 0) {
    ::close(root);
    return err;
  }
  if (const int err = keep_runs_apart(root, step); err != 0) {
    ::close(root);
    return err;
  }
  int bases[kMaxBases];
  std::size_t opened = 0;
  bases[opened++] = root;
  int err = 0;
  for (std::size_t i = 1; i < bases_.size() && err == 0; ++i) {
    *step = "opening another mount of the project";
    if (bases_[i].hidden) {
      bases[opened++] = -1;
      continue;
    }
    const int fd = ::open(bases_[i].path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
      break;
    }
    bases[opened++] = fd;
    if (!same_file(fd, bases_[i].device, bases_[i].inode)) err = ESTALE;
  }
  int placed = 0;
  const char* last = nullptr;
  if (err == 0) err = carve(bases, false, step, &placed, &last);
  if (err == 0) err = own_temp(root, step);
  for (std::size_t i = 0; i < opened; ++i)
    if (bases[i] >= 0) ::close(bases[i]);
  return err;
}

int PrivateView::own_temp(int root, const char** step) const noexcept {
  if (temp_.path.empty()) return 0;
  *step = temp_.step.c_str();
  const int fd = open_beneath(root, temp_.relative);
  if (fd < 0) return errno;
  char path[32];
  fd_path(fd, path);
  int err = same_file(fd, temp_.device, temp_.inode) ? 0 : ESTALE;
  if (err == 0 &&
      ::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, temp_.options.c_str()) != 0)
    err = errno;
  ::close(fd);
  return err;
}

int PrivateView::recover(const char** step, int* placed, const char** last) const noexcept {
  *placed = 0;
  if (covers_.empty()) return 0;
  int bases[kMaxBases];
  for (int& b : bases) b = -1;
  *step = "opening the project root";
  bases[0] = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (bases[0] < 0) return errno;
  // The project itself moved or replaced: nothing of it is the view's.
  if (!same_file(bases[0], root_device_, root_inode_)) {
    ::close(bases[0]);
    return 0;
  }
  for (std::size_t i = 1; i < bases_.size(); ++i) {
    const int fd = ::open(bases_[i].path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !same_file(fd, bases_[i].device, bases_[i].inode)) {
      ::close(fd);
      continue;
    }
    bases[i] = fd;
  }
  const int err = carve(bases, true, step, placed, last);
  for (std::size_t i = 0; i < bases_.size(); ++i)
    if (bases[i] >= 0) ::close(bases[i]);
  return err;
}

namespace {

constexpr unsigned kStatxMntId = 0x1000;

// The id of the mount `fd` lies on, or 0 when the kernel does not say.
std::uint64_t mount_id(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxMntId, &sx) == 0 &&
      (sx.stx_mask & kStatxMntId) != 0)
    return sx.stx_mnt_id;
  return 0;
}

// Whether `fd` lies on another mount than the folder `up` that holds it:
// a cover already stands there.
bool covered(int fd, int up) {
  const std::uint64_t mine = mount_id(fd);
  return mine != 0 && mine != mount_id(up);
}

}  // namespace

bool PrivateView::stands_in(int view_root) const {
  std::vector<UniqueFd> bases(bases_.size());
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    if (bases_[i].hidden) continue;
    // Where the child would find it: links followed, never out of its root.
    OpenHow how{static_cast<std::uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC), 0,
                kResolveInRoot | kResolveNoMagiclinks};
    const std::string& path = bases_[i].path;
    UniqueFd fd(static_cast<int>(
        ::syscall(kOpenat2, view_root, path.c_str() + (path.starts_with('/') ? 1 : 0), &how,
                  sizeof how)));
    if (fd && same_file(fd.get(), bases_[i].device, bases_[i].inode)) bases[i] = std::move(fd);
  }
  // The choice `carve` makes again, without placing anything.
  for (const Cover& c : covers_) {
    if (!bases[c.base] || c.parent.empty()) continue;
    UniqueFd target(open_beneath(bases[c.base].get(), c.at, false));
    if (!target) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
      return false;
    }
    struct stat st {};
    if (::fstat(target.get(), &st) != 0) return false;
    if ((c.kind == Kind::Guard && !S_ISDIR(st.st_mode)) || S_ISLNK(st.st_mode)) continue;
    UniqueFd up(open_beneath(bases[c.base].get(), c.parent, true));
    if (up && !covered(target.get(), up.get())) return false;
  }
  // The choice `restore` makes again.
  for (const Substitution& s : substitutes_) {
    OpenHow how{static_cast<std::uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC), 0,
                kResolveInRoot | kResolveNoMagiclinks};
    UniqueFd fd(static_cast<int>(::syscall(kOpenat2, view_root, s.shared.c_str() + 1, &how,
                                           sizeof how)));
    if (!fd) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    if (s.file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
    if (!same_file(fd.get(), s.replacement_device, s.replacement_inode)) return false;
  }
  return true;
}

int PrivateView::carve(const int* bases, bool again, const char** step, int* placed,
                       const char** last) const noexcept {
  // An empty folder and an empty file of the child's own, on a small
  // tmpfs made read-only; attached for a moment on top of the namespace's
  // root, where no path of a process already in it leads, so that each can
  // be bound over a denied path.
  int empty = -1;
  const auto make_empty = [&]() -> int {
    *step = "making the empty folder and file that hide a read-denied path";
    const int fs = static_cast<int>(::syscall(kFsopen, "tmpfs", kFsopenCloexec));
    if (fs < 0) return errno;
    if (::syscall(kFsconfig, fs, kFsconfigSetString, "size", "64k", 0) != 0 ||
        ::syscall(kFsconfig, fs, kFsconfigCmdCreate, nullptr, nullptr, 0) != 0)
      return close_keeping_errno(fs);
    const int mounted = static_cast<int>(::syscall(
        kFsmount, fs, kFsmountCloexec, kMountAttrNosuid | kMountAttrNodev | kMountAttrNoexec));
    if (mounted < 0) return close_keeping_errno(fs);
    ::close(fs);
    const int file = ::openat(mounted, "file", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
    if (file < 0 || ::mkdirat(mounted, "folder", 0555) != 0) {
      const int err = errno;
      if (file >= 0) ::close(file);
      ::close(mounted);
      return err;
    }
    ::close(file);
    const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return close_keeping_errno(mounted);
    const long moved = ::syscall(kMoveMount, mounted, "", top, "",
                                 kMoveMountFromEmptyPath | kMoveMountToEmptyPath);
    const int move_err = moved == 0 ? 0 : errno;
    ::close(top);
    if (move_err != 0) {
      ::close(mounted);
      return move_err;
    }
    empty = mounted;
    return make_read_only(empty);
  };

  int err = 0;
  for (const Cover& c : covers_) {
    if (bases[c.base] < 0) continue;
    *step = c.step.c_str();
    const int target = open_beneath(bases[c.base], c.at, c.known && !again && c.folder);
    if (target < 0) {
      // What is not there, or is a link, is left to the program's rules
      // until it is made; what was there when prepared must still be.
      if ((again || !c.known) && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR))
        continue;
      err = errno;
      break;
    }
    struct stat st {};
    if (::fstat(target, &st) != 0) {
      err = close_keeping_errno(target);
      break;
    }
    if (!again && c.known && (st.st_dev != c.device || st.st_ino != c.inode)) {
      ::close(target);
      err = ESTALE;
      break;
    }
    const bool folder = S_ISDIR(st.st_mode);
    bool skip = (c.kind == Kind::Guard && !folder) || S_ISLNK(st.st_mode);
    if (again && !skip) {
      // The base itself stands as its own mount: never replaced under it.
      const int up = c.parent.empty() ? -1 : open_beneath(bases[c.base], c.parent, true);
      skip = up < 0 || covered(target, up);
      if (up >= 0) ::close(up);
    }
    if (skip) {
      ::close(target);
      continue;
    }
    if (c.kind == Kind::Hide) {
      if (empty < 0 && (err = make_empty()) != 0) {
        ::close(target);
        break;
      }
      *step = c.step.c_str();
      const int source = static_cast<int>(
          ::syscall(kOpenTree, empty, folder ? "folder" : "file", kOpenTreeClone | O_CLOEXEC));
      if (source < 0) {
        err = close_keeping_errno(target);
        break;
      }
      if (::syscall(kMoveMount, source, "", target, "",
                    kMoveMountFromEmptyPath | kMoveMountToEmptyPath) != 0)
        err = errno;
      ::close(source);
      ::close(target);
    } else {
      // Recursive: a cover that still stands beneath stays in sight.
      char path[32];
      fd_path(target, path);
      if (::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) != 0) err = errno;
      ::close(target);
      if (err == 0 && c.kind == Kind::ReadOnly) {
        // Opened anew: the walk now ends on the bind's own root.
        const int bound = open_beneath(bases[c.base], c.at, folder);
        if (bound < 0) {
          err = errno;
        } else {
          err = make_read_only(bound);
          ::close(bound);
        }
      }
    }
    if (err != 0) break;
    ++*placed;
    *last = c.step.c_str();
  }
  if (empty >= 0) {
    char path[32];
    fd_path(empty, path);
    if (::umount2(path, MNT_DETACH) != 0 && err == 0) err = errno;
    ::close(empty);
  }
  return err;
}

namespace {

// The folder `name` beneath the folder `parent`, made when missing, opened
// without following a link: what a link points at is not the agent's.
Result<UniqueFd, std::string> own_folder(int parent, const std::string& name,
                                         const std::string& path) {
  UniqueFd fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(path + " cannot be made: " + errno_text(errno));
    fd.reset(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (fd) return fd;
  const int err = errno;
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(path + " is a link: nothing it points at is granted");
  return std::unexpected(path + ": " + errno_text(err));
}

// The entry `name` beneath the folder `parent`, a regular file made empty
// (mode 0600) when missing, opened without following a link.
Result<UniqueFd, std::string> own_file(int parent, const std::string& name,
                                       const std::string& path) {
  UniqueFd fd(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    const int made =
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0 && errno != EEXIST)
      return std::unexpected(path + " cannot be made: " + errno_text(errno));
    if (made >= 0) ::close(made);
    fd.reset(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return std::unexpected(path + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(path + ": " + errno_text(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(path + " is a link: nothing it points at is granted");
  if (!S_ISREG(st.st_mode)) return std::unexpected(path + " is not a regular file");
  return fd;
}

// The folders of `relative` (plain names joined by "/") beneath `top`,
// each made when missing and none a link; the last one `folder` or, else,
// a file.
Result<UniqueFd, std::string> own_path(int top, const std::string& top_path,
                                       const std::string& relative, bool folder) {
  UniqueFd at(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (!at) return std::unexpected(top_path + ": " + errno_text(errno));
  std::string path = top_path;
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = relative.find('/', from);
    const std::string name = relative.substr(from, cut == std::string::npos ? cut : cut - from);
    path += "/" + name;
    if (name.empty() || name == "." || name == "..")
      return std::unexpected(path + " is not a plain name");
    const bool last = cut == std::string::npos;
    auto next = last && !folder ? own_file(at.get(), name, path) : own_folder(at.get(), name, path);
    if (!next) return std::unexpected(next.error());
    if (last) return next;
    at = std::move(*next);
    from = cut + 1;
  }
}

// The path the descriptor holds, as the kernel resolved it.
Result<std::string, std::string> path_of(int fd, const std::string& shown) {
  char link[32];
  fd_path(fd, link);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(shown + ": " + errno_text(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

// `result`, its refusal led by `what`.
template <typename T>
Result<T, std::string> led(const std::string& what, Result<T, std::string> result) {
  if (!result) return std::unexpected(what + result.error());
  return result;
}

struct SharedFolders {
  std::string shared;  // links resolved
  UniqueFd shared_fd;
  bool found = true;  // a shared file is never made
};

std::string folder_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == 0 ? "/" : path.substr(0, cut);
}
std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The parent of the shared folder may be reached through the user's own
// links (a home elsewhere), and a shared file may be the user's link (a
// ~/.claude.json kept with the user's dotfiles); nothing beneath a shared
// folder that the agent writes is.
Result<SharedFolders, std::string> open_shared(const domain::Substitute& substitute) {
  const std::string what = "cannot give the agent its own " + substitute.shared + ": ";
  SharedFolders out;
  const std::string parent = folder_of(substitute.shared);
  auto made = own_folder(AT_FDCWD, parent, parent);
  if (!made && ::access(parent.c_str(), F_OK) == 0) {
    // The user's own link to the folder: followed, as the user's home is.
    made = UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!*made) return std::unexpected(what + parent + ": " + errno_text(errno));
  }
  if (!made) return std::unexpected(what + made.error());
  if (substitute.file) {
    out.shared_fd.reset(
        ::openat(made->get(), name_of(substitute.shared).c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (!out.shared_fd) {
      if (errno != ENOENT) return std::unexpected(what + errno_text(errno));
      out.found = false;
      return out;
    }
    if (::fstat(out.shared_fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(what + "not a regular file");
  } else {
    auto shared = own_folder(made->get(), name_of(substitute.shared), substitute.shared);
    if (!shared) return std::unexpected(what + shared.error());
    out.shared_fd = std::move(*shared);
    for (const domain::Substitute::Kept& kept : substitute.kept)
      if (kept.writable)
        if (auto own = own_path(out.shared_fd.get(), substitute.shared, kept.path, true); !own)
          return std::unexpected(what + own.error());
  }
  out.shared = KAVO_TRY(led(what, path_of(out.shared_fd.get(), substitute.shared)));
  return out;
}

bool stat_of(int fd, dev_t& device, ino_t& inode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// What follows runs in the child between fork and exec.

// `path` (absolute), still the file prepared; -1 with errno.
int open_prepared(const std::string& path, bool folder, dev_t device, ino_t inode) noexcept {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd >= 0 && !same_file(fd, device, inode)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// `relative` beneath `at`, still the file prepared; -1 with errno.
int open_same(int at, const std::string& relative, dev_t device, ino_t inode,
              bool folder = true) noexcept {
  const int fd = open_beneath(at, relative, folder);
  if (fd >= 0 && !same_file(fd, device, inode)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

int bind_fd(int from, int to, unsigned long flags) noexcept {
  char source[32];
  char target[32];
  fd_path(from, source);
  fd_path(to, target);
  return ::mount(source, target, nullptr, MS_BIND | flags, nullptr) == 0 ? 0 : errno;
}

}  // namespace

Result<void, std::string> make_substitute_folders(const domain::SandboxPlan& plan) {
  for (const domain::Substitute& substitute : plan.substitutes)
    (void)KAVO_TRY(open_shared(substitute));
  return {};
}

Result<void, std::string> PrivateView::add_substitute(int root,
                                                      const domain::Substitute& substitute) {
  const std::string what = "cannot give the agent its own " + substitute.shared + ": ";
  const SharedFolders shared = KAVO_TRY(open_shared(substitute));
  if (!shared.found) return std::unexpected(what + "it does not exist");
  Substitution s;
  s.shared = shared.shared;
  s.file = substitute.file;
  s.replacement = std::string(relative_to(root_, substitute.replacement));
  s.step = "putting the agent's own " + std::string(s.file ? "file" : "folder") + " over " +
           substitute.shared;
  if (!domain::path_within(root_, substitute.replacement) || s.replacement.empty())
    return std::unexpected(what + substitute.replacement + " is not within the project");
  auto replacement =
      beneath::open(root, s.replacement, O_PATH | (s.file ? 0 : O_DIRECTORY));
  if (!replacement) return std::unexpected(what + refused(substitute.replacement, replacement.error()));
  struct stat st {};
  if (::fstat(replacement->get(), &st) != 0) return std::unexpected(what + errno_text(errno));
  if (s.file && !S_ISREG(st.st_mode))
    return std::unexpected(what + substitute.replacement + " is not a regular file");
  if (!stat_of(shared.shared_fd.get(), s.device, s.inode) ||
      !stat_of(replacement->get(), s.replacement_device, s.replacement_inode))
    return std::unexpected(what + errno_text(errno));
  for (const domain::Substitute::Kept& kept : substitute.kept) {
    const std::string shown = substitute.shared + "/" + kept.path;
    KeptBind k;
    k.read_only = !kept.writable;
    UniqueFd source;
    if (kept.writable) {
      source =
          KAVO_TRY(led(what, own_path(shared.shared_fd.get(), substitute.shared, kept.path, true)));
    } else {
      // The user's own setup, the user's links followed; what is not there
      // is not bound, nor is anything but a folder or a regular file.
      source.reset(::openat(shared.shared_fd.get(), kept.path.c_str(), O_PATH | O_CLOEXEC));
      if (!source) {
        if (errno == ENOENT) continue;
        return std::unexpected(what + shown + ": " + errno_text(errno));
      }
    }
    struct stat kst {};
    if (::fstat(source.get(), &kst) != 0) return std::unexpected(what + shown + ": " + errno_text(errno));
    if (!S_ISDIR(kst.st_mode) && !S_ISREG(kst.st_mode)) continue;
    k.folder = S_ISDIR(kst.st_mode);
    k.source_device = kst.st_dev;
    k.source_inode = kst.st_ino;
    k.source = KAVO_TRY(led(what, path_of(source.get(), shown)));
    // The agent writes its replacement: a link it left there is refused.
    const UniqueFd mountpoint = KAVO_TRY(
        led(what, own_path(replacement->get(), substitute.replacement, kept.path, k.folder)));
    k.mountpoint = s.replacement + "/" + kept.path;
    if (!stat_of(mountpoint.get(), k.mountpoint_device, k.mountpoint_inode))
      return std::unexpected(what + errno_text(errno));
    s.kept.push_back(std::move(k));
  }
  substitutes_.push_back(std::move(s));
  return {};
}

// The kept paths are bound into the replacement first, so that the
// replacement carries them over the shared folder.
int PrivateView::substitute(int root, const char** step) const noexcept {
  for (const Substitution& s : substitutes_) {
    *step = s.step.c_str();
    const int shared = open_prepared(s.shared, !s.file, s.device, s.inode);
    if (shared < 0) return errno;
    int err = 0;
    for (const KeptBind& k : s.kept) {
      const int source = open_prepared(k.source, k.folder, k.source_device, k.source_inode);
      const int mountpoint = source < 0 ? -1
                                        : open_same(root, k.mountpoint, k.mountpoint_device,
                                                    k.mountpoint_inode, k.folder);
      err = mountpoint < 0 ? errno : bind_fd(source, mountpoint, 0);
      if (mountpoint >= 0) ::close(mountpoint);
      if (source >= 0) ::close(source);
      if (err == 0 && k.read_only) {
        // Opened anew: the walk now ends on the bind's own root.
        const int bound = open_beneath(root, k.mountpoint, k.folder);
        err = bound < 0 ? errno : make_read_only(bound);
        if (bound >= 0) ::close(bound);
      }
      if (err != 0) break;
    }
    if (err == 0) {
      const int replacement =
          open_same(root, s.replacement, s.replacement_device, s.replacement_inode, !s.file);
      err = replacement < 0 ? errno : bind_fd(replacement, shared, s.file ? 0 : MS_REC);
      if (replacement >= 0) ::close(replacement);
    }
    ::close(shared);
    if (err != 0) return err;
  }
  return 0;
}

int PrivateView::restore(const char** step, int* placed, const char** last) const noexcept {
  *placed = 0;
  if (substitutes_.empty()) return 0;
  *step = "opening the project root";
  const int root = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return errno;
  if (!same_file(root, root_device_, root_inode_)) {
    ::close(root);
    return 0;
  }
  int err = 0;
  for (const Substitution& s : substitutes_) {
    *step = s.step.c_str();
    const int shared = ::open(s.shared.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (shared < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      err = errno;
      break;
    }
    struct stat st {};
    if (::fstat(shared, &st) != 0) {
      err = close_keeping_errno(shared);
      break;
    }
    if ((s.file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) ||
        same_file(shared, s.replacement_device, s.replacement_inode)) {
      ::close(shared);
      continue;
    }
    // The replacement as the view shows it carries the kept paths.
    const int replacement =
        open_same(root, s.replacement, s.replacement_device, s.replacement_inode, !s.file);
    err = replacement < 0 ? errno : bind_fd(replacement, shared, s.file ? 0 : MS_REC);
    if (replacement >= 0) ::close(replacement);
    ::close(shared);
    if (err != 0) break;
    ++*placed;
    *last = s.shared.c_str();
  }
  ::close(root);
  return err;
}

std::vector<std::pair<std::string, std::string>> PrivateView::shared_names() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Substitution& s : substitutes_) {
    const std::size_t slash = s.shared.rfind('/');
    out.emplace_back(slash == 0 ? "/" : s.shared.substr(0, slash), s.shared.substr(slash + 1));
  }
  return out;
}

namespace {

// A view tried for real in a child on a folder of its own: a read-only
// tree must refuse a new file and its writable folder take one, and a
// hidden folder and file must show empty.
bool probe() {
  char base[] = "/tmp/kavo-view-probe.XXXXXX";
  if (::mkdtemp(base) == nullptr) return false;
  const std::string root = base;
  const std::string tree = root + "/ro";
  const std::string inner = tree + "/rw";
  const std::string hidden = root + "/hidden";
  const std::string inside = hidden + "/x";
  const std::string key = root + "/key";
  bool works = false;
  const auto put = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const bool done = fd >= 0 && ::write(fd, "x", 1) == 1;
    if (fd >= 0) ::close(fd);
    return done;
  };
  if (::mkdir(tree.c_str(), 0700) == 0 && ::mkdir(inner.c_str(), 0700) == 0 &&
      ::mkdir(hidden.c_str(), 0700) == 0 && put(inside) && put(key)) {
    domain::SandboxPlan plan;
    plan.root = root;
    plan.read_only = {tree};
    plan.grants = {{inner, domain::PathAccess{domain::PathAccess::kWrite}}};
    plan.carve_outs = {{hidden, "", domain::PathAccess{domain::PathAccess::kRead}},
                       {key, "", domain::PathAccess{domain::PathAccess::kRead}}};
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
        if (yes < 0) ::_exit(3);
        if (::open(inside.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != ENOENT) ::_exit(4);
        const int empty = ::open(key.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        ::_exit(empty >= 0 && ::read(empty, &byte, 1) == 0 ? 0 : 5);
      }
      int status = 0;
      if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!works)
          diag::diag("[sandbox] the private view failed its trial in a child (step " +
                     std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
      }
    }
    ::unlink(taken.c_str());
    ::unlink(refused.c_str());
  }
  ::unlink(inside.c_str());
  ::unlink(key.c_str());
  ::rmdir(hidden.c_str());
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

std::vector<std::string> PrivateView::hidden() const {
  std::vector<std::string> out;
  for (const Cover& c : covers_)
    if (c.kind == Kind::Hide && std::find(out.begin(), out.end(), c.relative) == out.end())
      out.push_back(c.relative);
  return out;
}

std::string PrivateView::summary() const {
  std::size_t hidden = 0, read_only = 0, guards = 0;
  for (const Cover& c : covers_)
    (c.kind == Kind::Hide ? hidden : c.kind == Kind::Guard ? guards : read_only)++;
  std::size_t trees = 0;
  for (const Bind& b : binds_)
    if (b.read_only) ++trees;
  std::string text = std::to_string(hidden) + " hidden, " + std::to_string(read_only) +
                     " read-only, " + std::to_string(guards) + " guards, " +
                     std::to_string(trees) + " read-only trees with " +
                     std::to_string(binds_.size() - trees) + " writable folders inside";
  const std::vector<std::string> own = folders_.folders();
  for (std::size_t i = 0; i < own.size(); ++i) text += (i ? ", " : "; its own empty ") + own[i];
  if (!temp_.path.empty()) text += (own.empty() ? "; its own empty " : ", ") + temp_.path;
  if (!substitutes_.empty()) {
    text += "; shared state replaced by its own: ";
    for (std::size_t i = 0; i < substitutes_.size(); ++i)
      text += (i ? ", " : "") + substitutes_[i].shared;
  }
  return text;
}

}  // namespace kavo::infrastructure
