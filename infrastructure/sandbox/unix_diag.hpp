// What the kernel's socket diagnostics tell of Unix sockets, asked over
// netlink: exact bytes and numbers, where /proc/net/unix is text a
// socket's name can forge lines in. Each call opens its own netlink
// socket, so any thread may ask.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace kavo::infrastructure {

// The inode of the listening socket of type `type` (SOCK_STREAM,
// SOCK_SEQPACKET) of our network namespace bound to exactly `address`
// (the bytes of sun_path as the kernel keeps them: an abstract name starts
// with NUL; sockets of different types may share one); none when nothing
// listens there; or the errno of a question the kernel did not answer.
Result<std::optional<ino_t>, int> unix_listener_at(std::string_view address, int type);

// The inode of the socket at the far end of the connected Unix socket
// `fd`, or the errno.
Result<ino_t, int> unix_peer_of(int fd);

}  // namespace kavo::infrastructure
