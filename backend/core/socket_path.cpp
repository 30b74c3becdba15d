#include "backend/core/socket_path.hpp"

#include <fmt/core.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kavo::backend::core {

namespace {

// Whether something accepts connections on the socket at `path`.
bool accepts(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Result<void, std::string> prepare_socket_path(std::string_view path_text) {
  const std::string path(path_text);
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode))
    return std::unexpected(fmt::format("path taken by a non-socket entry: {}", path));
  if (accepts(path))
    return std::unexpected(fmt::format("socket in use by another instance: {}", path));
  ::unlink(path.c_str());
  return {};
}

}  // namespace kavo::backend::core
