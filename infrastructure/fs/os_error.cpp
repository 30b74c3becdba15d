#include "infrastructure/fs/os_error.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

namespace kavo::infrastructure {

domain::FsError map_io(std::string_view path, int err) {
  switch (err) {
    case ENOENT: return domain::FsError::NotFound{std::string(path)};
    case EACCES:
    case EPERM: return domain::FsError::PermissionDenied{std::string(path)};
    default: return domain::FsError::Io{fmt::format("{}: {}", path, os_error_text(err))};
  }
}

}  // namespace kavo::infrastructure
