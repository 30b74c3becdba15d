// Below Landlock ABI 9 a rule set does not govern connecting to a named
// Unix socket: a confined agent could reach any socket it can name (the
// user's SSH agent, screen, the system bus) and have its program act for
// it. The gate stands in. A seccomp filter hands each `connect` of the
// agent to a listener we hold, which makes every connection itself, on
// the socket it took from the agent and with the address it read once,
// and never lets the kernel go on with a call it looked at: a thread that
// swaps the descriptor or the address meanwhile changes nothing. A Unix
// address is resolved in the agent's view and reached only where it is a
// socket of Kavo's socket folders or one the agent made in its own
// folders; an abstract one only where a process of the agent listens.
// Datagram Unix sockets, which send to an address without connecting, are
// refused at their making; io_uring, whose requests no filter sees, at
// its setup. With the listener gone (we died) every connect fails.
//
//   child, before exec:  int listener = install_socket_gate();  // sent to us
//   parent:              start_socket_gate(UniqueFd(listener), pid, rules);
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kavo::infrastructure {

// Binds the filter to the calling process and all it starts afterwards (no
// new privileges is set first). The listener's descriptor, close-on-exec,
// or -errno. Async-signal-safe.
int install_socket_gate() noexcept;

// What the gate lets an agent reach.
struct GateRules {
  // Kavo's socket folders, as we see them: bound back into the view.
  std::vector<std::string> socket_folders;
  // The agent's own folders (its /tmp, /var/tmp, runtime folder): paths in
  // its view, each a file system only it sees.
  std::vector<std::string> own_folders;
};

// Answers the connects of the agent whose first process is `pid` (held
// before exec, in its view), on threads of its own (a connect that waits
// holds up no other), until none of its processes is left. Why not
// otherwise: a thread that cannot be made fails the launch.
Result<void, std::string> start_socket_gate(UniqueFd listener, pid_t pid, GateRules rules);

// The process a path is resolved for: its /proc/self and /proc/thread-self
// are its own, and so are the links of its own /proc entry (its
// descriptors, working folder and root), which the kernel follows to
// their files.
struct ViewCaller {
  pid_t process = 0;
  pid_t thread = 0;
};

// The file `path` names for a process whose root is `root` and whose
// working folder is `cwd`, links followed as the kernel follows them and
// never out of `root`: descriptors (O_PATH) of it and of the folder that
// holds it, or the errno the kernel gives for that path.
struct ResolvedFile {
  UniqueFd file;
  UniqueFd folder;
};
Result<ResolvedFile, int> resolve_in_view(int root, int cwd, std::string_view path,
                                          std::optional<ViewCaller> caller = std::nullopt);

}  // namespace kavo::infrastructure
