// Files, with paths used as given, and the error of the port.
//
// May be called from several threads at once; every operation blocks (run it on a
// worker thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the file-system port. `Io` carries the path, ": " and the
// system error's text. A missing path is `NotFound`, a refusal
// `PermissionDenied`, every other failure `Io`.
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
  KAVO_ERROR_ENUM(FsError, NotFound, PermissionDenied, Io);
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
  virtual Result<std::string, FsError> read(std::string_view path) = 0;
  // Replaces the whole file with `content`. The parent folder must exist.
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
  // Creates at `link` a symbolic link that points at `target`.
  virtual Result<void, FsError> symlink(std::string_view target, std::string_view link) = 0;
  // As `write`, for content that holds a secret: the file ends with mode
  // 0600 whatever it had, and no other user can read it at any moment.
  virtual Result<void, FsError> write_private(std::string_view path, std::string_view content) = 0;
};

}  // namespace kavo::domain
