// Files, with paths used as given, and the error of the port.
//
// May be called from several threads at once; every operation blocks (run it on a
// worker thread).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the file-system port. `Io` carries the path, ": " and the
// system error's text. A missing path is `NotFound`, a refusal
// `PermissionDenied`, a file Kavo will not read as untrusted input (a link
// out of its folder, a special file, one past its bound) `Refused`, with
// the path and the reason; every other failure `Io`.
struct FsError {
  struct NotFound {
    static constexpr std::string_view kText = "path not found: {}";
    std::string path;
  };
  struct PermissionDenied {
    static constexpr std::string_view kText = "permission denied: {}";
    std::string path;
  };
  struct Io {
    static constexpr std::string_view kText = "filesystem io failed: {}";
    std::string path;
  };
  struct Refused {
    static constexpr std::string_view kText = "{}";
    std::string reason;
  };
  KAVO_ERROR_ENUM(FsError, NotFound, PermissionDenied, Io, Refused);
};

// A file in a place a confined agent can write (the project, a CLI's
// home, a run folder), read as untrusted input.
struct UntrustedFile {
  // The folder the file belongs to, trusted as given.
  std::string_view root;
  // The file beneath `root`; it is never left, by `..` or by a link.
  std::string_view relative;
  // Whether a link whose target stays beneath `root` is followed
  // (`CLAUDE.md -> AGENTS.md`); otherwise every link is refused.
  bool follow_inner_links = false;
  // A larger file is refused, unread.
  std::size_t max_bytes = 0;
  // `root` in a refusal's words: "the project", "the Claude home".
  std::string_view place;
};

struct UntrustedText {
  std::string bytes;
  // The absolute path of the file read, every link resolved.
  std::string resolved;

  friend bool operator==(const UntrustedText&, const UntrustedText&) = default;
};

// The most `FileSystem::read` takes of one file: Kavo's own documents stay
// far below it.
inline constexpr std::size_t kDocumentMaxBytes = std::size_t{64} << 20;

// `Refused` for content that `read` would refuse once written (past
// kDocumentMaxBytes): what a store writes, it must be able to read back.
Result<void, FsError> fits_document_read(std::string_view path, std::size_t size);

// Whatever holds a lock on a file another program shares; dropping it
// releases the lock.
class FileLockToken {
 public:
  virtual ~FileLockToken() = default;
};

// One entry of a folder listing.
struct DirEntry {
  // The entry's file name, not its path; invalid UTF-8 replaced by U+FFFD.
  std::string name;
  // A symbolic link is not followed: a link to a folder reads false.
  bool is_dir = false;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// Files, with paths used as given (never resolved against a project).
// Every operation blocks; errors as FsError says.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The whole file as UTF-8 text; a file that is not valid UTF-8 is `Io`.
  // A file past kDocumentMaxBytes is `Refused` (the path and the bound).
  virtual Result<std::string, FsError> read(std::string_view path) = 0;
  // As `read`, with a bound of the caller's; the default reads and then
  // looks at the size, the disk's adapter never reads past the bound.
  virtual Result<std::string, FsError> read_at_most(std::string_view path, std::size_t max_bytes);
  // Holds the lock that Claude Code (through proper-lockfile) takes to save
  // `path`: the folder "<real path>.lock", stale once its time is 10 s old.
  // Waits a few seconds at most for another holder; the default takes no
  // lock.
  virtual Result<std::unique_ptr<FileLockToken>, FsError> lock_shared_file(std::string_view path);
  // Replaces the whole file with `content`. The parent folder must exist;
  // content past kDocumentMaxBytes is `Refused` (fits_document_read).
  // The replacement is atomic: a reader sees the old content or the new,
  // never a part (the content goes to a sibling file that is renamed over
  // the old one).
  virtual Result<void, FsError> write(std::string_view path, std::string_view content) = 0;
  virtual Result<bool, FsError> exists(std::string_view path) = 0;
  // Removes one file; a missing one is `NotFound`.
  virtual Result<void, FsError> remove_file(std::string_view path) = 0;
  // Creates the folder and any missing parents; an existing folder is fine.
  virtual Result<void, FsError> create_dir_all(std::string_view path) = 0;
  // The entries in the order the system gives them (not sorted), without
  // "." and "..".
  virtual Result<std::vector<DirEntry>, FsError> list(std::string_view path) = 0;
  // The bytes of a regular file beneath a folder, never more than its
  // bound: a link that leaves the folder (or any link, unless inner ones
  // are followed), a FIFO, socket or device, and a file past the bound are
  // `Refused` at once, without waiting on the file.
  virtual Result<UntrustedText, FsError> read_untrusted(const UntrustedFile& file) = 0;
  // Creates at `link` a symbolic link that points at `target`.
  virtual Result<void, FsError> symlink(std::string_view target, std::string_view link) = 0;
  // As `write`, for content that holds a secret: the file ends with mode
  // 0600 whatever it had, and no other user can read it at any moment.
  virtual Result<void, FsError> write_private(std::string_view path, std::string_view content) = 0;
};

}  // namespace kavo::domain
