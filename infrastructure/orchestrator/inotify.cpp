#include "infrastructure/orchestrator/inotify.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace kavo::infrastructure {

std::optional<Inotify> Inotify::create() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return Inotify(fd);
}

Inotify::~Inotify() {
  if (fd_ >= 0) ::close(fd_);
}

bool Inotify::watch_folder(const std::string& path) {
  // Watching a folder twice returns its first watch: no duplicate events.
  return ::inotify_add_watch(fd_, path.c_str(),
                             IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                 IN_DELETE | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW) >= 0;
}

bool Inotify::drain() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace kavo::infrastructure
