// Descriptors passed over a Unix socket beside a byte. Async-signal-safe
// and free of anything but the C library, for the held child and the
// holder program alike.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kavo::infrastructure {

inline constexpr std::size_t kMostPassed = 3;

// Sends `byte` with the `count` (at most kMostPassed) descriptors of `fds`
// over `to`. 0, or the errno.
inline int send_descriptors(int to, char byte, const int* fds, std::size_t count) {
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(kMostPassed * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  ssize_t sent;
  while ((sent = ::sendmsg(to, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == 1 ? 0 : (sent < 0 ? errno : EPROTO);
}

// Receives a byte into `*byte` and up to kMostPassed descriptors into
// `fds` (close-on-exec; -1 for those not sent). How many came, or -1
// when no byte with descriptors did. `flags`: recvmsg's own.
inline int receive_descriptors(int from, char* byte, int* fds, int flags = 0) {
  iovec data{byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(kMostPassed * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < kMostPassed; ++i) fds[i] = -1;
  const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len < CMSG_LEN(sizeof(int)))
    return -1;
  const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
  std::memcpy(fds, CMSG_DATA(header), count * sizeof(int));
  return static_cast<int>(count);
}

}  // namespace kavo::infrastructure
