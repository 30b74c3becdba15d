// Replacing a file whole so that a crash, a full disk or a concurrent
// reader never sees it half written: the bytes go to a fresh hidden
// sibling ("." name "." random ".tmp", created exclusively), are flushed to
// disk, and the sibling is renamed over the file; then the folder is
// flushed so that the rename itself survives a crash. On failure the
// sibling is removed and the old file stays as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/platform.hpp"

namespace kavo::infrastructure {

enum class FileMode : std::uint8_t {
  // An existing file keeps its permission bits; a new one gets 0666 less
  // the umask.
  Inherit,
  // Always 0600: documents holding tokens or secrets.
  Private,
};

// A symbolic link at `path` is written through: its final target is
// replaced and the link stays. Errors name `path`; a missing folder is
// NotFound (folders are never created here).
Result<void, domain::FsError> replace_file(std::string_view path, std::string_view bytes,
                                           FileMode mode = FileMode::Inherit);

// Whether `entry`, a name in a folder, is a sibling that `replace_file`
// makes while it writes the file named `file_name` in that folder.
bool is_temporary_sibling(std::string_view entry, std::string_view file_name);

}  // namespace kavo::infrastructure
