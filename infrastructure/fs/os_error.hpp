// How a failed system call on a path becomes an FsError: a missing file or
// folder is NotFound, a refused access PermissionDenied, anything else Io
// with the path and the system's message.
#pragma once

#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "domain/ids.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::infrastructure {

using kavo::os_error_text;

// `path` is named as the caller gave it.
domain::FsError map_io(std::string_view path, int err);

}  // namespace kavo::infrastructure
