// `kavo --serve` started as a child for the tests that drive it whole.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

extern char** environ;

namespace kavo::desktop::testing {

// The server started from `argv` (stdin /dev/null), its standard error read
// up to the line that names its address; the pipe stays open while it runs
// on, for the test to read the rest or to close.
struct ServeProcess {
  pid_t pid = -1;
  int err_fd = -1;
  std::string err;
};

inline ServeProcess start_serve(std::vector<std::string> argv) {
  ServeProcess served;
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return served;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return served;
  }
  served.pid = pid;
  served.err_fd = fds[0];
  char buf[1024];
  while (served.err.find("Kavo server listening on ") == std::string::npos ||
         !served.err.ends_with("\n")) {
    const ssize_t n = ::read(served.err_fd, buf, sizeof buf);
    if (n <= 0) break;
    served.err.append(buf, static_cast<std::size_t>(n));
  }
  return served;
}

// The rest of the line that `label` begins in `lines`; empty without one.
inline std::string line_value(const std::string& lines, const std::string& label) {
  const auto at = lines.find(label);
  if (at == std::string::npos) return {};
  const auto from = at + label.size();
  return lines.substr(from, lines.find('\n', from) - from);
}

}  // namespace kavo::desktop::testing
