// Replacing a file whole so that a crash, a full disk or a concurrent
// reader never sees it half written: the bytes go to a fresh hidden
// sibling ("." name "." random ".tmp", created exclusively), are flushed to
// disk, and the sibling is renamed over the file; then the folder is
// flushed so that the rename itself survives a crash. On failure the
// sibling is removed and the old file stays as it was.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::infrastructure {

enum class FileMode : std::uint8_t {
  // An existing file keeps its permission bits; a new one gets 0666 less
  // the umask.
  Inherit,
  // Always 0600: documents holding tokens or secrets.
  Private,
};

// A symbolic link at `path` is written through: its final target is
// replaced and the link stays. Not so in a project's own `.kavoi/` folder
// (beneath::owned): there the file is reached beneath the project root
// without following any link, and a link on the way or at `path` is
// refused. Errors name `path`; a missing folder is NotFound (folders are
// never created here).
Result<void, domain::FsError> replace_file(std::string_view path, std::string_view bytes,
                                           FileMode mode = FileMode::Inherit);

// Whether `entry`, a name in a folder, is a sibling that `replace_file`
// makes while it writes the file named `file_name` in that folder.
bool is_temporary_sibling(std::string_view entry, std::string_view file_name);

// Removes the siblings that a writer killed while writing `path` left
// behind, once they are `older_than` old: a younger one may belong to a
// writer at work in another process. Quietly does nothing where the
// folder cannot be listed.
void remove_stale_temporaries(std::string_view path, std::chrono::seconds older_than);

// The replacement itself, in an open folder: the sibling is created
// O_EXCL | O_NOFOLLOW under an unpredictable name and renamed over `name`,
// which ends with the permission bits `keep` (Inherit) or 0600 (Private).
// An existing file (`keep` given) that we may not write is EACCES, as a
// write in place would be. 0, or the errno of the first failure; the
// sibling does not outlive one.
int replace_in(int folder, std::string_view name, std::string_view bytes, FileMode mode,
               std::optional<mode_t> keep);

}  // namespace kavo::infrastructure
