#include "infrastructure/fs/local_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/utf8.hpp"
#include "base/unique_fd.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "infrastructure/fs/shared_file_lock.hpp"
#include "infrastructure/fs/untrusted_read.hpp"

namespace kavo::infrastructure {
namespace {

// 0, or the errno of the first failure.
int make_folders_errno(std::string path, mode_t mode) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return err;
    if (const int parent = make_folders_errno(path.substr(0, slash), mode); parent != 0)
      return parent;
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    err = errno;
  }
  if (err == EEXIST) {
    // Made meanwhile by someone else, or a file standing in the way.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  return err;
}

}  // namespace

Result<void, domain::FsError> make_folders(std::string_view path, mode_t mode) {
  if (const auto own = beneath::owned(path)) {
    // The root is the user's folder, made as any other; what lies beneath
    // it is made without following a link.
    if (const int err = make_folders_errno(std::string(own->root), mode); err != 0)
      return std::unexpected(map_io(path, err));
    auto root = beneath::open_root(std::string(own->root));
    if (!root) return std::unexpected(map_io(path, root.error()));
    if (auto made = beneath::make_folders(root->get(), own->relative, mode); !made)
      return std::unexpected(beneath::error(path, made.error()));
    return {};
  }
  if (const int err = make_folders_errno(std::string(path), mode); err != 0)
    return std::unexpected(map_io(path, err));
  return {};
}

Result<std::string, domain::FsError> LocalFileSystem::read(std::string_view path) {
  return read_at_most(path, domain::kDocumentMaxBytes);
}

Result<std::string, domain::FsError> LocalFileSystem::read_at_most(std::string_view path,
                                                                   std::size_t max_bytes) {
  // Never waits on a FIFO nor takes a terminal: what is not a regular file
  // is refused once opened.
  auto fd = beneath::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd)
    return std::unexpected(beneath::owned(path) ? beneath::error(path, fd.error())
                                                : map_io(path, fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(map_io(path, errno));
  // A folder is left to read(2), which names it as it always has.
  if (const std::string_view kind = special_kind(st.st_mode); !kind.empty() && !S_ISDIR(st.st_mode))
    return std::unexpected(
        domain::FsError::Refused{fmt::format("{} is {}, not a regular file", path, kind)});
  return read_bounded(fd->get(), path, max_bytes);
}

Result<std::unique_ptr<domain::FileLockToken>, domain::FsError> LocalFileSystem::lock_shared_file(
    std::string_view path) {
  return infrastructure::lock_shared_file(path);
}

Result<domain::UntrustedText, domain::FsError> LocalFileSystem::read_untrusted(
    const domain::UntrustedFile& file) {
  return infrastructure::read_untrusted(file);
}

Result<void, domain::FsError> LocalFileSystem::write(std::string_view path,
                                                     std::string_view content) {
  KAVO_TRY(domain::fits_document_read(path, content.size()));
  return replace_file(path, content);
}

Result<void, domain::FsError> LocalFileSystem::write_private(std::string_view path,
                                                             std::string_view content) {
  KAVO_TRY(domain::fits_document_read(path, content.size()));
  return replace_file(path, content, FileMode::Private);
}

Result<bool, domain::FsError> LocalFileSystem::exists(std::string_view path) {
  if (beneath::owned(path)) {
    auto fd = beneath::open_file(path, O_PATH);
    if (fd) return true;
    if (fd.error() == ENOENT) return false;
    return std::unexpected(beneath::error(path, fd.error()));
  }
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(map_io(path, errno));
}

Result<void, domain::FsError> LocalFileSystem::create_dir_all(std::string_view path) {
  return make_folders(path);
}

Result<void, domain::FsError> LocalFileSystem::remove_file(std::string_view path) {
  if (const auto own = beneath::owned(path)) {
    // A linked folder on the way would aim the removal outside the project.
    const auto slash = own->relative.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : own->relative.substr(0, slash);
    auto root = beneath::open_root(std::string(own->root));
    if (!root) return std::unexpected(map_io(path, root.error()));
    auto folder = beneath::open(root->get(), parent, O_PATH | O_DIRECTORY);
    if (!folder) {
      if (folder.error() == ENOENT) return {};
      return std::unexpected(beneath::error(path, folder.error()));
    }
    const std::string name(slash == std::string_view::npos ? own->relative
                                                           : own->relative.substr(slash + 1));
    if (::unlinkat(folder->get(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return std::unexpected(map_io(path, errno));
  }
  const std::string p(path);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(map_io(path, errno));
}

Result<std::vector<domain::DirEntry>, domain::FsError> LocalFileSystem::list(
    std::string_view path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(nullptr, &::closedir);
  if (beneath::owned(path)) {
    auto fd = beneath::open_file(path, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(beneath::error(path, fd.error()));
    dir.reset(::fdopendir(fd->get()));
    if (!dir) return std::unexpected(map_io(path, errno));
    (void)fd->release();
  } else {
    dir.reset(::opendir(std::string(path).c_str()));
    if (!dir) return std::unexpected(map_io(path, errno));
  }
  std::vector<domain::DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return std::unexpected(map_io(path, errno));
      return out;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    out.push_back({replace_bad_utf8_bytes(name), is_dir});
  }
}

Result<void, domain::FsError> LocalFileSystem::symlink(std::string_view target,
                                                       std::string_view link) {
  const std::string t(target), l(link);
  if (::symlink(t.c_str(), l.c_str()) == 0) return {};
  return std::unexpected(map_io(link, errno));
}

}  // namespace kavo::infrastructure
