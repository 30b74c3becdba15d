#include "infrastructure/sandbox/unix_diag.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/unique_fd.hpp"

namespace kavo::infrastructure {
namespace {

constexpr std::uint32_t kNoCookie = ~0U;
constexpr std::uint32_t kSequence = 1;

struct Request {
  nlmsghdr header;
  unix_diag_req body;
};

// Sends one question; `each` is handed every socket the kernel tells of,
// with its attributes, until it returns false or the answer ends.
template <typename Each>
Result<void, int> ask(const unix_diag_req& question, bool dump, Each&& each) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::unexpected(errno);
  // The kernel answers at once; a wait longer than this is a fault.
  const timeval wait{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  request.header.nlmsg_seq = kSequence;
  request.body = question;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request))
    return std::unexpected(errno != 0 ? errno : EIO);
  // Aligned for the headers read in place.
  std::vector<std::uint64_t> buffer(32 * 1024 / sizeof(std::uint64_t));
  bool wanted = true;
  for (;;) {
    sockaddr_nl from{};
    iovec into{buffer.data(), buffer.size() * sizeof buffer[0]};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &into;
    header.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd.get(), &header, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return std::unexpected(EIO);
    // Only the kernel answers, and a message cut short is no answer.
    if (from.nl_pid != 0) continue;
    if ((header.msg_flags & MSG_TRUNC) != 0) return std::unexpected(EMSGSIZE);
    auto* message = reinterpret_cast<nlmsghdr*>(buffer.data());
    int left = static_cast<int>(got);
    for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != kSequence) continue;
      if (message->nlmsg_type == NLMSG_DONE) {
        // A dump that failed on its way says so in its end.
        int error = 0;
        if (message->nlmsg_len >= NLMSG_LENGTH(sizeof error))
          std::memcpy(&error, NLMSG_DATA(message), sizeof error);
        if (error < 0) return std::unexpected(-error);
        return {};
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected(EIO);
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
        if (error != 0) return std::unexpected(error);
        return {};
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        continue;
      const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
      if (wanted) wanted = each(*socket, message);
      // One exact answer ends with its only message.
      if (!dump) return {};
    }
  }
}

// The attribute `type` of a socket's message: its bytes, or none.
std::optional<std::string_view> attribute(const nlmsghdr* message, unsigned short type) {
  const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
  auto* at = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socket + 1));
  int left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
  for (; RTA_OK(at, left); at = RTA_NEXT(at, left))
    if (at->rta_type == type)
      return std::string_view(static_cast<const char*>(RTA_DATA(at)), RTA_PAYLOAD(at));
  return std::nullopt;
}

}  // namespace

Result<std::optional<ino_t>, int> unix_listener_at(std::string_view address, int type) {
  unix_diag_req question{};
  question.sdiag_family = AF_UNIX;
  question.udiag_states = 1U << TCP_LISTEN;
  question.udiag_show = UDIAG_SHOW_NAME;
  question.udiag_cookie[0] = question.udiag_cookie[1] = kNoCookie;
  std::optional<ino_t> found;
  KAVO_TRY(ask(question, true, [&](const unix_diag_msg& socket, const nlmsghdr* message) {
    if (socket.udiag_type != type || attribute(message, UNIX_DIAG_NAME) != address) return true;
    found = socket.udiag_ino;
    return false;
  }));
  return found;
}

Result<ino_t, int> unix_peer_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISSOCK(st.st_mode)) return std::unexpected(ENOTSOCK);
  if (st.st_ino > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(EOVERFLOW);
  unix_diag_req question{};
  question.sdiag_family = AF_UNIX;
  question.udiag_states = ~0U;
  question.udiag_ino = static_cast<std::uint32_t>(st.st_ino);
  question.udiag_show = UDIAG_SHOW_PEER;
  question.udiag_cookie[0] = question.udiag_cookie[1] = kNoCookie;
  std::optional<ino_t> peer;
  KAVO_TRY(ask(question, false, [&](const unix_diag_msg& socket, const nlmsghdr* message) {
    const auto bytes = attribute(message, UNIX_DIAG_PEER);
    std::uint32_t inode = 0;
    if (socket.udiag_ino == st.st_ino && bytes && bytes->size() == sizeof inode) {
      std::memcpy(&inode, bytes->data(), sizeof inode);
      if (inode != 0) peer = inode;
    }
    return false;
  }));
  if (!peer) return std::unexpected(ENOTCONN);
  return *peer;
}

}  // namespace kavo::infrastructure
