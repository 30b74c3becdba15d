#include "desktop/mcp_endpoint.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/lossy_utf8.hpp"

namespace kavo::desktop {

std::optional<std::string> kavo_exe_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && valid_utf8(appimage))
    return std::string(appimage);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return lossy_utf8(buf);
}

}  // namespace kavo::desktop
