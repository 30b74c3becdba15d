// Reading what a confined agent can write (the project, its CLI's homes,
// its run and temporary folders) as untrusted input: beneath the folder
// the file belongs to, a regular file only, never more than a bound.
//
//   auto text = read_untrusted({"/work/app", "CLAUDE.md", true, 4 << 20, "the project"});
//   // Refused: "/work/app/CLAUDE.md is a link that leaves the project"
//
// The path is resolved by openat2 with RESOLVE_BENEATH: links inside the
// folder are followed (RESOLVE_NO_MAGICLINKS) or none is
// (RESOLVE_NO_SYMLINKS). The file is opened O_NONBLOCK and then looked at,
// so that a FIFO is refused rather than waited on; its size is checked on
// the open file and again while it is read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "domain/ids.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::infrastructure {

// "a FIFO", "a socket", "a device", "a folder", "a symbolic link"; none for
// a regular file.
std::string_view special_kind(mode_t mode);

// `file` opened for reading beneath the open folder `root`, checked to be
// a regular file within its bound. Errors name `shown`.
Result<UniqueFd, domain::FsError> open_untrusted(int root, const domain::UntrustedFile& file,
                                                 std::string_view shown);

// The bytes of an open file, refused when its size passes `max_bytes` and
// once the bytes read do.
Result<std::string, domain::FsError> read_bounded(int fd, std::string_view shown,
                                                  std::size_t max_bytes);

Result<domain::UntrustedText, domain::FsError> read_untrusted(const domain::UntrustedFile& file);

}  // namespace kavo::infrastructure
