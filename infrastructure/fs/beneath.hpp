// Opening a path beneath an open folder without following any link, on the
// way or at the end, and without climbing out of it: the way Kavo reaches
// its own files under a project's `.kavoi/`, where a confined agent may
// have planted links.
//
//   UniqueFd root = KAVO_TRY(beneath::open_root("/work/app"));
//   UniqueFd doc = KAVO_TRY(beneath::open(root.get(), ".kavoi/live-state.json", O_RDONLY));
//   // ELOOP: a link somewhere on the way; EXDEV: ".." or an absolute path.
//
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it,
// else a walk of the components, each opened with O_NOFOLLOW.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "domain/ids.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::infrastructure::beneath {

enum class Resolve : std::uint8_t {
  // openat2, and the walk only where the kernel lacks it.
  Auto,
  // The walk alone, as on a kernel without openat2.
  Walk,
};

// The folder a caller trusts as given (links in its own path are the
// user's business), opened as a directory.
Result<UniqueFd, int> open_root(const std::string& path);

// `relative` beneath `root`, with `flags` (O_CLOEXEC and O_NOFOLLOW added;
// O_CREAT with `mode`). An empty relative path or "." is the root itself.
Result<UniqueFd, int> open(int root, std::string_view relative, int flags, mode_t mode = 0,
                           Resolve how = Resolve::Auto);

// Makes every missing folder of `relative` beneath `root` with `mode` and
// answers the last one, opened as a directory. A link on the way is ELOOP;
// a file in the way ENOTDIR.
Result<UniqueFd, int> make_folders(int root, std::string_view relative, mode_t mode = 0777);

// The names in an open folder, "." and ".." left out, in listing order;
// none when it cannot be listed.
std::vector<std::string> names(int folder);

// A path held in a project's own `.kavoi/` folder, split at its first
// `.kavoi` component: {"/work/app", ".kavoi/run/x/CLAUDE.md"}. None for
// any other path, and for a relative one.
struct Owned {
  std::string_view root;
  std::string_view relative;
};
std::optional<Owned> owned(std::string_view path);

// `path` opened as open(2) would, except that a path of a project's own
// folder is opened beneath the project root with no link followed.
Result<UniqueFd, int> open_file(std::string_view path, int flags, mode_t mode = 0);

// The text of a refusal met beneath a root, naming `path`: for a link
// (ELOOP) or a path leaving the root (EXDEV); none for any other error.
std::optional<std::string> refusal_text(std::string_view path, int err);

// The error of a failure met beneath a root, naming `path`. A link (ELOOP)
// or a path leaving the root (EXDEV) is a refusal: its own text, and a log
// line, since it is what a planted link looks like. Any other is map_io's.
domain::FsError error(std::string_view path, int err);

}  // namespace kavo::infrastructure::beneath
